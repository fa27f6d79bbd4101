#pragma once

#include <QDebug>
#include <QString>

#include <cstdint>
#include <cstdlib>

// Every fuzz target defines this; libFuzzer calls it, and so does the corpus replay.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// A broken invariant must end the run whatever the build type, so that libFuzzer keeps the
// input as a crash and the replay test fails.
#define FUZZ_CHECK(condition, ...)                                                            \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            qCritical().noquote() << "invariant broken:" << #condition << "at" << __FILE__   \
                                  << __LINE__;                                                \
            qCritical() << __VA_ARGS__;                                                       \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

namespace Fuzz {

// The input's bytes, with a field separator that seeds and crash files can show as text.
inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// ASCII letters in the other case: what a case-blind lookup must not notice.
inline QString flipAsciiCase(const QString &text)
{
    QString flipped = text;
    for (QChar &ch : flipped) {
        const char16_t c = ch.unicode();
        if (c >= u'a' && c <= u'z')
            ch = QChar(c - u'a' + u'A');
        else if (c >= u'A' && c <= u'Z')
            ch = QChar(c - u'A' + u'a');
    }
    return flipped;
}

} // namespace Fuzz
