// A network namespace of the test's own (OwnNamespace.h).

#include "OwnNamespace.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool g_ownNamespace = false;
QString g_noNamespace;

const char *const OwnNamespaceVariable = "UDPEEK_TEST_PARENT_NETNS";

// The namespace this process's network is in, as its inode.
QByteArray networkNamespace() {
    struct stat status {};
    return ::stat("/proc/self/ns/net", &status) == 0 ? QByteArray::number(qulonglong(status.st_ino))
                                                     : QByteArray();
}

// Starts this program again in a network namespace of its own, where the system lets it make
// one; returns only when it cannot, with the reason in g_noNamespace.
void enterOwnNamespace(char **argv) {
    FILE *probe = ::popen("unshare --map-root-user --net true 2>&1", "r");
    QByteArray said;
    int status = -1;
    if (probe) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, probe)) > 0)
            said.append(buffer, qsizetype(n));
        status = ::pclose(probe);
    }
    if (status != 0) {
        g_noNamespace = QStringLiteral("this machine cannot make a network namespace for the "
                                       "test (unshare --map-root-user --net: %1)")
                            .arg(QString::fromLocal8Bit(said.trimmed()));
        return;
    }
    ::setenv(OwnNamespaceVariable, networkNamespace().constData(), 1);
    // unshare runs the program by its path, with the arguments this process was given.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        g_noNamespace = QStringLiteral("cannot find this program's own path");
        return;
    }
    self[length] = '\0';
    std::vector<char *> arguments = {const_cast<char *>("unshare"),
                                     const_cast<char *>("--map-root-user"),
                                     const_cast<char *>("--net"), const_cast<char *>("--"), self};
    for (char **a = argv + 1; *a; ++a)
        arguments.push_back(*a);
    arguments.push_back(nullptr);
    ::execvp("unshare", arguments.data());
    g_noNamespace =
        QStringLiteral("cannot run unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool enterOwnNamespaceIfAsked(int argc, char **argv, std::vector<char *> &arguments) {
    if (argc < 2 || std::strcmp(argv[1], "--namespace") != 0)
        return false;
    const char *parent = std::getenv(OwnNamespaceVariable);
    if (parent && networkNamespace() != parent && !networkNamespace().isEmpty()) {
        g_ownNamespace = true;
    } else if (parent) {
        g_noNamespace = QStringLiteral("the namespace made for the test is not a new one");
    } else {
        enterOwnNamespace(argv);
    }
    // --namespace is this program's, not Qt Test's.
    arguments.assign(argv, argv + argc);
    arguments.erase(arguments.begin() + 1);
    arguments.push_back(nullptr);
    return true;
}

bool inOwnNamespace() {
    return g_ownNamespace;
}

QString noOwnNamespace() {
    return g_noNamespace;
}

bool runIp(const QStringList &arguments) {
    QProcess ip;
    ip.setProcessChannelMode(QProcess::ForwardedChannels);
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForFinished(60000) || ip.exitStatus() != QProcess::NormalExit ||
        ip.exitCode() != 0) {
        qWarning("ip %s failed", qPrintable(arguments.join(u' ')));
        return false;
    }
    return true;
}

QString ipOutput(const QStringList &arguments) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    ip.waitForFinished(60000);
    return QString::fromLocal8Bit(ip.readAllStandardOutput());
}

bool setUpOwnLinks() {
    const QList<QStringList> steps = {
        {"link", "set", "lo", "up"},
        {"route", "add", "224.0.0.0/4", "dev", "lo"},
        {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
        // Their own link-local addresses only, at once usable, so that a sender's is known.
        {"link", "set", "v0", "addrgenmode", "none"},
        {"link", "set", "v1", "addrgenmode", "none"},
        {"address", "add", "fe80::1/64", "dev", "v0", "nodad"},
        {"address", "add", "fe80::2/64", "dev", "v1", "nodad"},
        {"link", "set", "v0", "up"},
        {"link", "set", "v1", "up"},
    };
    for (const QStringList &step : steps) {
        if (!runIp(step))
            return false;
    }
    // Until the three links are up.
    const QDeadlineTimer deadline(20000);
    while (ipOutput({"-o", "link", "show", "up"}).count(QStringLiteral("LOWER_UP")) != 3) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}
