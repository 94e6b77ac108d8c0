#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setMinimumSize(1160, 600);
    window.show();
    return app.exec();
}
