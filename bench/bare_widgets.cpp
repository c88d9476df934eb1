// Reference for the start-up and memory figures: the least a Qt Widgets program does to show a
// main window. Runs until it is ended (SIGTERM ends it at once, as the default action).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare widgets"));
    window.setCentralWidget(new QLabel(QStringLiteral("bare"), &window));
    window.resize(460, 680);
    window.show();
    return QApplication::exec();
}
