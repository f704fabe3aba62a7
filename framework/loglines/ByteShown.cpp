/*
 * Builds a table of what each byte value shows as, by decoding one-byte records through TLogText
 * and then checking that whole runs decode to the same characters. The table is made on the first
 * call and shared afterwards.
 */
#include "ByteShown.h"

#include "LogText.h"

#include <string>

const TByteShown &ByteShown() {
    static const TByteShown shown = [] {
        TByteShown s;
        std::string all;
        QString fixed, payload;
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            all += c;
            const QString inFixed =
                TLogText::Decode({TLogStore::Kind::Ansi, 1, std::string_view(&c, 1)});
            s.usable = s.usable && inFixed.size() == 1;
            s.fixed[b] = inFixed.isEmpty() ? u'\0' : inFixed[0].unicode();
            fixed += inFixed;
            // A payload byte from 0x80 up has no entry, since what it shows as depends on whether
            // the whole payload is valid UTF-8.
            if (b < 128) {
                const QString inPayload =
                    TLogText::Decode({TLogStore::Kind::Ansi, 0, std::string_view(&c, 1)});
                s.usable = s.usable && inPayload.size() == 1;
                s.payload[b] = inPayload.isEmpty() ? u'\0' : inPayload[0].unicode();
                payload += inPayload;
            }
        }
        // Shown byte for byte in a run as well.
        s.usable = s.usable && TLogText::Decode({TLogStore::Kind::Ansi, 256, all}) == fixed &&
                   TLogText::Decode(
                       {TLogStore::Kind::Ansi, 0, std::string_view(all).substr(0, 128)}) == payload;
        return s;
    }();
    return shown;
}
