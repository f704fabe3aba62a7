#pragma once

// A log's lines as UTF-8 bytes straight from their stored records, for saving.

#include "LogStore.h"

#include <QString>

#include <string>
#include <string_view>

// A log's lines as UTF-8 bytes, each made straight from its stored record as TLogText::Decode
// shows it, for writing many lines out: decoding each line into a QString and encoding that again
// took four fifths of the time of saving a long log. An 8-bit line whose payload is ASCII, what a
// stream mostly brings, is turned into bytes by a table taken from the log's own decoding, and the
// program's fixed part, the same line after line for each sender, is turned once; every other line
// goes through Decode. Not thread-safe: one object a thread.
class TLineUtf8 {
public:
    TLineUtf8();

    // Puts the text of a line, whose length in characters the index gives, at the end of to: its
    // record as Decode shows it, or, where that shows as another length, as many U+FFFD as the
    // length, as TLogText::Line shows a line that cannot be read back. A length of AsDecoded
    // takes the record as Decode shows it, for a line the log has just been given as that
    // record, whose length is Decode's by making.
    static constexpr qsizetype AsDecoded = -1;
    void Append(std::string &to, const TLogStore::Record &record, qsizetype length);
    // The same for a text.
    static void Append(std::string &to, const QString &text);

    // For many lines, each just added to a log as its record (as AsDecoded), written straight
    // into room made for all of them at once: callgrind counted it, with the payload checked 16
    // bytes at a time, a third cheaper than appending each line to a string in steps. RoomFor is
    // what a line takes at most but for the rarest payloads: three bytes of UTF-8 a byte, and a
    // direction mark. Put writes the line at out and returns its end, or null, having written
    // nothing, when room is too short for it.
    static size_t RoomFor(const TLogStore::Record &record) { return 3 * record.bytes.size() + 3; }
    char *Put(char *out, size_t room, const TLogStore::Record &record);

private:
    // The UTF-8 of a fixed part, turned once for each of the last few.
    const std::string &FixedUtf8(std::string_view fixedPart);

    // The fixed parts lately turned, and their bytes: one for each of the last few senders, whose
    // lines a stream from several interleaves.
    struct Fixed {
        std::string bytes;
        std::string utf8;
    };
    Fixed m_fixed[8];
    unsigned m_nextFixed = 0;
};
