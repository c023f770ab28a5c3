#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QScrollArea;

// The help window: fixed texts on the buttons, the menus and the extractor.
// The text boxes are editable, but each window starts from the fixed texts.
class TForm6 : public QDialog {
    Q_OBJECT
public:
    explicit TForm6(QWidget* owner);

    static const QStringList& ButtonLines();     // Memo1
    static const QStringList& MenuLines();       // Memo2
    static const QStringList& ExtractorLines();  // Memo4

    QScrollArea* Scroller = nullptr;
    QWidget* Content = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPlainTextEdit* Memo4 = nullptr;

    // How far the content is scrolled down, in pixels.
    int ScrollPosition() const;

protected:
    void showEvent(QShowEvent* event) override;
};
