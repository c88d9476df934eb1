// Secrets after a real sign-in and connect: the token, the password, the protected token and the
// tunnel's private key appear in no file in the clear (the key only in the tunnel configuration,
// the protected token only in session.json), and the three files that hold secrets are readable
// by their owner only.
#include "support/window_rig.h"

#include "app/main_window.h"
#include "platform/paths.h"
#include "service/session.h"
#include "ui/auth_page.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>

#include <sys/stat.h>

using namespace halvora;
using halvora::test::read_file;
using namespace halvora::test;

class TestSecurity final : public QObject {
    Q_OBJECT

private slots:
    void no_secret_in_clear_after_sign_in_and_connect() {
        WindowRig rig;
        rig.build();
        MainWindow& w = *rig.window;
        QCOMPARE(current_page(w), MainWindow::PAGE_AUTH);

        const QString password = QStringLiteral("demo-password-1");
        QTest::keyClicks(by_role<QLineEdit>(auth_page(w), "sign_in_email"),
                         QStringLiteral("demo@halvora.test"));
        QTest::keyClicks(by_role<QLineEdit>(auth_page(w), "sign_in_password"), password);
        QTest::mouseClick(by_role<QPushButton>(auth_page(w), "sign_in_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(current_page(w), int(MainWindow::PAGE_VPN), 20000);

        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
        QVERIFY(pick_first_server(w));
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(vpn_page(w), "status_label")->text(),
                                  QStringLiteral("● Connected"), 20000);

        // The secrets as they now exist.
        const QByteArray token = load_session()->token().toUtf8();
        QVERIFY(token.size() >= 16);
        const QString conf_file = rig.env.config_dir() + QStringLiteral("/HalvoraVPN.conf");
        const QString session_file = paths::cred_file();
        const QString key_file =
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/HalvoraVPN/token.key");
        const auto key_line = QRegularExpression(QStringLiteral(R"(^PrivateKey = (\S+)$)"),
                                                 QRegularExpression::MultilineOption)
                                  .match(QString::fromUtf8(read_file(conf_file)));
        QVERIFY(key_line.hasMatch());
        const QByteArray private_key = key_line.captured(1).toUtf8();
        const Json stored = *json_parse(read_file(session_file).toStdString());
        const QByteArray blob =
            QByteArray::fromStdString(stored.value(PROTECTED_TOKEN_KEY, std::string()));
        QVERIFY(blob.size() >= 16);
        QVERIFY(!stored.contains("token"));

        // Every file the client wrote (its state, its log, the key store, autostart); the
        // simulated Windows' own state is not the client's.
        QStringList files;
        QDirIterator it(rig.env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (!f.contains(QStringLiteral("/sim-windows/")))
                files << f;
        }
        QVERIFY(files.contains(rig.env.config_dir() + QStringLiteral("/app.log")));
        for (const QString& f : files) {
            const QByteArray bytes = read_file(f);
            QVERIFY2(!bytes.contains(token), qPrintable(f));
            QVERIFY2(!bytes.contains(password.toUtf8()), qPrintable(f));
            if (f != session_file)
                QVERIFY2(!bytes.contains(blob), qPrintable(f));
            if (f != conf_file)
                QVERIFY2(!bytes.contains(private_key), qPrintable(f));
        }

        for (const QString& f : {session_file, conf_file, key_file}) {
            struct stat st {};
            QVERIFY2(::stat(QFile::encodeName(f).constData(), &st) == 0, qPrintable(f));
            QVERIFY2((st.st_mode & 0777) == 0600, qPrintable(f));
        }
    }
};

QTEST_MAIN(TestSecurity)
#include "test_security.moc"
