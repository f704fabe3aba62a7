#include "Application.h"
#include "Exceptions.h"
#include "Unit1.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

// The options of Qt's own application classes, which QApplication takes out of the command line
// itself: name, the name of the value that follows (or none), and what it does, as --help-all
// lists them.
struct QtOption {
    const char *name;
    const char *valueName;
    const char *description;
};
constexpr QtOption QtOptions[] = {
    {"platform", "name", "Qt's platform plugin: xcb, wayland or offscreen."},
    {"platformpluginpath", "path", "The folder to load Qt's platform plugins from."},
    {"platformtheme", "name", "Qt's platform theme."},
    {"plugin", "name", "Loads a further Qt plugin, such as one for an input device."},
    {"qwindowgeometry", "geometry", "The window's first geometry, as WIDTHxHEIGHT+X+Y."},
    {"qwindowicon", "file", "The window's icon."},
    {"qwindowtitle", "title", "The window's title in place of its caption."},
    {"session", "id",
     "The session manager's id for this run; udpeek saves and restores nothing with it."},
    {"display", "name", "The X display to use (xcb)."},
    {"geometry", "geometry", "The same as -qwindowgeometry (xcb)."},
    {"name", "name", "The application name for X resources (xcb)."},
    {"style", "name", "The widget style, such as Fusion or Windows."},
    {"stylesheet", "file", "A Qt style sheet for the window."},
    {"qmljsdebugger", "value", "Qt's QML debugger, which udpeek does not use."},
    {"reverse", nullptr, "Lays the window out from right to left."},
    {"widgetcount", nullptr, "Prints how many widgets were left when udpeek ends."},
    {"nograb", nullptr, "Never grabs the mouse or the keyboard (xcb)."},
    {"dograb", nullptr, "Grabs the mouse and the keyboard even under a debugger (xcb)."},
    {"sync", nullptr, "Makes X calls synchronous, for debugging (xcb)."},
};

// The argument as typed that carries the unknown option name, for the error message.
QString TypedOption(const QStringList &arguments, const QString &name) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString typed = arguments.at(i);
        if (typed == QLatin1String("--"))
            break;
        typed.truncate(typed.indexOf(u'=') < 0 ? typed.size() : typed.indexOf(u'='));
        qsizetype dashes = 0;
        while (dashes < typed.size() && dashes < 2 && typed.at(dashes) == u'-')
            ++dashes;
        if (dashes > 0 && typed.mid(dashes) == name)
            return typed;
    }
    return QLatin1String("--") + name;
}

int UsageError(const QString &program, const QString &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", qPrintable(program),
                 qPrintable(message), qPrintable(program));
    return 2;
}

// What the command line asks of the window once it is made.
struct Launch {
    // The file to log to from the start, and its type; empty for none.
    QString logPath;
    TLogFormat logFormat = TLogFormat::Plain;
    // Each write of a log file put on the disk before the next.
    bool logSync = false;
    // The port or endpoint to listen on at once; empty to wait for Start.
    QString endpoint;
};

// Reads the command line before any window system is opened: --help and --version print and end
// the program; one argument is the port or endpoint to listen on; --log and --log-times name the
// file to log to; anything else but Qt's own options is an error (exit status 2). Returns the
// status to end with, or nothing when the window is to open as launch says.
std::optional<int> HandleCommandLine(int &argc, char **argv, Launch &launch) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString program =
        arguments.isEmpty() ? QStringLiteral("udpeek") : QFileInfo(arguments.front()).fileName();

    QCommandLineParser parser;
    // Qt's options are words after a single dash, as in "-platform offscreen".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Shows the UDP datagrams that arrive on a port, and answers their sender."));
    parser.addPositionalArgument(
        QStringLiteral("endpoint"),
        QStringLiteral(
            "Listens at once on a port (7778), one address (127.0.0.1:7778, [::1]:7778),\n"
            "every IPv6 and IPv4 address ([::]:7778), a multicast group\n"
            "(239.255.0.1:5000, 239.255.0.1%eth0:5000, [ff15::1%eth0]:5000) or a\n"
            "link-local address ([fe80::1%eth0]:5000), as Start does."),
        QStringLiteral("[endpoint]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Logs every line to FILE as it comes, appending, as Log to File does."),
        QStringLiteral("FILE"));
    const QCommandLineOption logTimes(
        QStringLiteral("log-times"),
        QStringLiteral("The same, each line after its arrival time, as text with arrival times."),
        QStringLiteral("FILE"));
    const QCommandLineOption logSync(
        QStringLiteral("log-sync"),
        QStringLiteral("Puts the log file on the disk at each write, so that a power cut "
                       "loses at most the last 150 ms of lines; Log to File's too."));
    parser.addOption(log);
    parser.addOption(logTimes);
    parser.addOption(logSync);
    // Qt's options are accepted; --help-all lists them, --help does not.
    const bool helpAll = arguments.contains(QLatin1String("--help-all")) ||
                         arguments.contains(QLatin1String("-help-all"));
    for (const QtOption &option : QtOptions) {
        QCommandLineOption qtOption(QString::fromLatin1(option.name),
                                    QString::fromLatin1(option.description));
        if (option.valueName)
            qtOption.setValueName(QString::fromLatin1(option.valueName));
        if (!helpAll)
            qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return UsageError(
                program,
                QStringLiteral("unknown option '%1'").arg(TypedOption(arguments, unknown.front())));
        return UsageError(program, parser.errorText());
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return UsageError(program,
                          QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
    if (parser.isSet(log) && parser.isSet(logTimes))
        return UsageError(program, QStringLiteral("--log and --log-times cannot both be given"));
    launch.endpoint = positional.value(0);
    if (parser.isSet(log)) {
        launch.logPath = parser.value(log);
    } else if (parser.isSet(logTimes)) {
        launch.logPath = parser.value(logTimes);
        launch.logFormat = TLogFormat::WithArrivalTimes;
    }
    launch.logSync = parser.isSet(logSync);

    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(version)) {
        // The help text names the program by the application object's arguments; this one opens
        // no display.
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(program);
        QCoreApplication::setApplicationVersion(QStringLiteral(UDPEEK_VERSION));
        if (parser.isSet(QStringLiteral("help-all")) && !parser.isSet(version)) {
            // Qt's own --help-all would list only the options of the application object made
            // here, which has no window system.
            std::fputs(qPrintable(parser.helpText()), stdout);
            return 0;
        }
        parser.process(core); // Prints and ends the process.
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[]) {
    Launch launch;
    if (const std::optional<int> status = HandleCommandLine(argc, argv, launch))
        return *status;
    QGuiApplication::setDesktopFileName(QStringLiteral(UDPEEK_APP_ID));
    TApplication application(argc, argv);
    Application->LoadTranslations(QStringLiteral("udpeek"), QLocale());
    Application->Initialize();
    Application->CreateForm(Form1);
    // Logging starts before the first line; a file that cannot be opened ends the program as a
    // command line that cannot be followed does.
    Form1->SetLogSync(launch.logSync);
    if (!launch.logPath.isEmpty()) {
        try {
            Form1->StartLogging(launch.logPath, launch.logFormat);
        } catch (const Exception &error) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                         qPrintable(error.Message()));
            return 1;
        }
    }
    if (!launch.endpoint.isEmpty()) {
        // As pressing Start would, once the window is up: a bad endpoint shows its box, and the
        // window stays with the text in the field.
        Form1->Edit1->SetText(launch.endpoint);
        QTimer::singleShot(0, Form1, [] { Form1->Button1->click(); });
    }
    return Application->Run();
}
