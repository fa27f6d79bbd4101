// Writing into any settings text: the input is the file's text, then up to three writes, each
// "section\x1Fkey\x1Fvalue" (UTF-8) after a \x1E. A write that succeeds reads back and
// touches no other key and no other line; one that cannot be stored says why.
#include "FuzzCheck.h"
#include "IniProbes.h"

#include "settings/CodePage.h"
#include "settings/IniDocument.h"

namespace {

const QString kDefault = QStringLiteral("\x01" "default");
constexpr qsizetype kMaxWrites = 3;

QString stored(const QString &text)
{
    return CodePage::decode(CodePage::encode(text));
}

// What a read gives for a value just written.
QString readBack(const QString &value)
{
    const QString text = stored(value).trimmed().left(254);
    return text.isEmpty() ? kDefault : text;
}

bool sameProbe(const Fuzz::Probe &a, const Fuzz::Probe &b)
{
    return a.first.compare(b.first, Qt::CaseInsensitive) == 0
        && a.second.compare(b.second, Qt::CaseInsensitive) == 0;
}

// Physical lines with their endings.
QList<QByteArray> linesOf(const QByteArray &content)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype end = content.indexOf('\n', start);
        const qsizetype next = end < 0 ? content.size() : end + 1;
        lines.append(content.mid(start, next - start));
        start = next;
    }
    return lines;
}

// One write changes at most one old line (the replaced value, or the last line gaining its
// line end) and adds at most three (that line again, a header, the value line).
void checkOtherLinesKept(const QByteArray &before, const QByteArray &after)
{
    const QList<QByteArray> b = linesOf(before);
    const QList<QByteArray> a = linesOf(after);
    qsizetype prefix = 0;
    while (prefix < b.size() && prefix < a.size() && b[prefix] == a[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < b.size() - prefix && suffix < a.size() - prefix
           && b[b.size() - 1 - suffix] == a[a.size() - 1 - suffix])
        ++suffix;
    FUZZ_CHECK(b.size() - prefix - suffix <= 1 && a.size() - prefix - suffix <= 3, before << after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> records = Fuzz::bytes(data, size).split('\x1E');
    QByteArray before = records.first();
    IniDocument ini(before);

    QList<Fuzz::Probe> probes = Fuzz::probesOf(records.first());
    QList<QString> expected;
    for (const auto &[section, key] : probes)
        expected.append(ini.value(section, key, kDefault));

    for (qsizetype r = 1; r < records.size() && r <= kMaxWrites; ++r) {
        const QList<QByteArray> fields = records[r].split('\x1F');
        const QString section = QString::fromUtf8(fields.value(0));
        const QString key = QString::fromUtf8(fields.value(1));
        const QString value = QString::fromUtf8(fields.value(2));

        const IniDocument::Edit edit = IniDocument::withValue(before, section, key, value);
        if (!edit.content) {
            FUZZ_CHECK(!edit.refusal.isEmpty(), section << key << value);
            continue;
        }
        const QByteArray &after = *edit.content;
        checkOtherLinesKept(before, after);
        before = after;
        ini = IniDocument(after);

        // Read back under the names as stored, in the other letter case.
        const Fuzz::Probe written{stored(section), stored(key)};
        const QString readNow =
            ini.value(Fuzz::flipAsciiCase(written.first), Fuzz::flipAsciiCase(written.second), kDefault);
        FUZZ_CHECK(readNow == readBack(value), section << key << value << readNow);

        for (qsizetype i = 0; i < probes.size(); ++i) {
            if (sameProbe(probes[i], written))
                expected[i] = readBack(value);
        }
        if (probes.size() < 8) {
            probes.append(written);
            expected.append(readBack(value));
        }
    }

    // Every other key still reads as before the writes.
    for (qsizetype i = 0; i < probes.size(); ++i) {
        const QString now = ini.value(probes[i].first, probes[i].second, kDefault);
        FUZZ_CHECK(now == expected[i], probes[i].first << probes[i].second << expected[i] << now);
    }
    return 0;
}
