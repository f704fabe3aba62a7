#pragma once

// The errors event handlers raise: Exception and the kinds derived from it.

#include <QString>

#include <exception>
#include <string>

// The error an event handler raises to end itself; the application's standard error report shows
// its message.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A text that does not convert to a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A thread that the system could not create.
class EThread : public Exception {
public:
    using Exception::Exception;
};
