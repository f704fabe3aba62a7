#pragma once

// The application object, which owns Qt's application, the forms and the message loop.

#include <QApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class SignalWatcher;
class TForm;

// The application object: owns Qt's application, the forms and the message loop. One exists per
// process; Application leads to it. Everything here runs on the UI thread.
class TApplication {
public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    void Initialize();

    // Creates a form; the first one created is the main window. The application owns it.
    template <class T> void CreateForm(T *&reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        AddForm(std::move(form));
    }

    // Shows the main window and runs the message loop until it is closed; returns the exit code.
    int Run();

    // The executable's name, as the title of the standard error report and of the taskbar.
    const QString &Title() const { return m_title; }

    // The standard error report: a modal box with the title as caption, the stop icon, the
    // message (with a full stop added by ReportText's rule) and one OK button. Returns when the
    // user has closed it; datagrams and other queued work keep being handled meanwhile.
    void ShowException(const std::exception &error);

    // Whether a termination signal asked the program to end: a long job of the UI thread that
    // runs the event loop stops then, so that the program ends at once.
    bool Ending() const { return m_ending; }

    // Runs an event handler; an exception that leaves it goes to the standard error report.
    void HandleEvent(const std::function<void()> &handler);

    // Loads Qt's own translations (qtbase) for a locale from the system's Qt translations
    // folder, in place of any loaded before, so that Qt's dialogs and standard texts follow it;
    // the program's own texts stay as they are. The application loads them for the user's
    // locale when it is made. False where the system has none for that locale.
    bool LoadQtTranslations(const QLocale &locale);
    // Loads the program's own translations for a locale, NAME_LANGUAGE.qm (udpeek_ru.qm), in
    // place of any loaded before: from share/NAME/translations beside the executable's folder,
    // as installed (/usr/bin and /usr/share), or inside it, as built (build/ and build/share).
    // False where there are none for that locale; the texts stay as the source has them.
    bool LoadTranslations(const QString &name, const QLocale &locale);
    // The locale of the program's own texts, for the numbers written among them: that of the
    // translation loaded, English without one.
    const QLocale &TextLocale() const { return m_textLocale; }

    // The title for an executable: its file name without folder and without everything from the
    // first "." on, every character after the first in lower case.
    static QString TitleFromExeName(const QString &path);
    // A message as the report shows it: a full stop is added when the message is not empty and
    // its last character's code is above that of ".".
    static QString ReportText(const QString &message);

private:
    void AddForm(std::unique_ptr<TForm> form);

    QApplication m_app;
    QString m_title;
    std::unique_ptr<QTranslator> m_qtTranslator;
    std::unique_ptr<QTranslator> m_ownTranslator;
    QLocale m_textLocale{QLocale::English};
    // SIGTERM, SIGINT and SIGHUP end the message loop as closing the main window does. The watcher
    // outlives the forms, so that a signal while they close is no longer fatal.
    std::unique_ptr<SignalWatcher> m_signalWatcher;
    bool m_ending = false;
    // Destroyed before m_app, the last first.
    std::vector<std::unique_ptr<TForm>> m_forms;
};

extern TApplication *Application;
