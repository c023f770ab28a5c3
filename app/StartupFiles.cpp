// Files named on the command line, as a file manager's "Open with" passes
// them: each opens through the same code as the menu command that would
// open it after its dialog.
#include <QFileInfo>

#include "Unit1.h"

void TForm1::OpenFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        // The file dialogs give absolute names; so does this.
        const QString file = QFileInfo(path).absoluteFilePath();
        RunCommand([&] {
            if (IsMovieFileName(file))
                OpenMovieFile(file);
            else
                AddImageFiles({file});
        });
    }
}
