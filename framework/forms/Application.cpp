#include "Application.h"

#include "Exceptions.h"
#include "Form.h"
#include "SignalWatcher.h"

#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>

#include <signal.h>

TApplication *Application = nullptr;

TApplication::TApplication(int &argc, char **argv)
    : m_app(argc, argv)
    , m_title(TitleFromExeName(QCoreApplication::applicationFilePath()))
    , m_signalWatcher(std::make_unique<SignalWatcher>(
          std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP}, [this](int) {
              m_ending = true;
              QCoreApplication::quit();
          })) {
    Application = this;
    LoadQtTranslations(QLocale());
}

bool TApplication::LoadQtTranslations(const QLocale &locale) {
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
    m_qtTranslator.reset();
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    m_qtTranslator = std::move(translator);
    return true;
}

bool TApplication::LoadTranslations(const QString &name, const QLocale &locale) {
    if (m_ownTranslator)
        QCoreApplication::removeTranslator(m_ownTranslator.get());
    m_ownTranslator.reset();
    m_textLocale = QLocale(QLocale::English);
    const QString folder = QCoreApplication::applicationDirPath();
    const QString within = QStringLiteral("/share/") + name + QStringLiteral("/translations");
    auto translator = std::make_unique<QTranslator>();
    for (const QString &translations : {folder + QStringLiteral("/..") + within, folder + within}) {
        if (translator->load(locale, name, QStringLiteral("_"), translations)) {
            QCoreApplication::installTranslator(translator.get());
            m_textLocale = QLocale(translator->language());
            m_ownTranslator = std::move(translator);
            return true;
        }
    }
    return false;
}

TApplication::~TApplication() {
    while (!m_forms.empty())
        m_forms.pop_back();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    // The taskbar and the window manager know the program by its title. Its desktop entry and its
    // icon go by the application id the program set, by the title where it set none.
    QCoreApplication::setApplicationName(m_title);
    if (QGuiApplication::desktopFileName().isEmpty())
        QGuiApplication::setDesktopFileName(m_title);
    QApplication::setWindowIcon(QIcon::fromTheme(QGuiApplication::desktopFileName()));
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    // The taskbar labels a window by its icon text: the title, whatever the caption.
    form->setWindowIconText(m_title);
    m_forms.push_back(std::move(form));
}

int TApplication::Run() {
    if (m_forms.empty())
        return 0;
    m_forms.front()->show();
    return QApplication::exec();
}

void TApplication::ShowException(const std::exception &error) {
    const auto *own = dynamic_cast<const Exception *>(&error);
    const QString message = own ? own->Message() : QString::fromLocal8Bit(error.what());
    QWidget *parent = m_forms.empty() ? nullptr : m_forms.front().get();
    QMessageBox box(QMessageBox::Critical, m_title, ReportText(message), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::HandleEvent(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const std::exception &error) {
        ShowException(error);
    }
}

QString TApplication::TitleFromExeName(const QString &path) {
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::ReportText(const QString &message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
