// Files named on the command line, as a file manager's "Open with" passes
// them: each opens through the same code as the menu command that would
// open it after its dialog.
#include <QFileInfo>

#include "Unit1.h"

void TForm1::OpenFiles(const QStringList& paths)
{
    // Pictures go into the list together, as Add Images adds the files
    // picked: with the count in the status line, the window painting and
    // Esc stopping. Movies and list files open each as a command of its own.
    QStringList pictures;
    auto addPictures = [&] {
        if (!pictures.isEmpty())
            RunCommand([&] { AddImageFiles(pictures); });
        pictures.clear();
    };
    for (const QString& path : paths) {
        // The file dialogs give absolute names; so does this.
        const QString file = QFileInfo(path).absoluteFilePath();
        if (IsMovieFileName(file)) {
            addPictures();
            RunCommand([&] { OpenMovieFile(file); });
        } else if (file.endsWith(QStringLiteral(".") + QLatin1String(movielist::kExtension), Qt::CaseInsensitive)) {
            addPictures();
            RunCommand([&] {
                if (SaveChangesFirst())
                    OpenListFile(file);
            });
        } else {
            pictures << file;
        }
    }
    addPictures();
}
