// Reading any settings text: a value is the trimmed text of the file cut to 254 characters,
// or the default; names ignore letter case; line ends, a byte-order mark and a section added
// at the end change nothing.
#include "FuzzCheck.h"
#include "IniProbes.h"

#include "settings/CodePage.h"
#include "settings/IniDocument.h"

namespace {

const QString kDefault = QStringLiteral("\x01" "default");
const QByteArray kBom = "\xEF\xBB\xBF";
const char *const kExtraSection = "added";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content = Fuzz::bytes(data, size);
    const QList<Fuzz::Probe> probes = Fuzz::probesOf(content);
    const IniDocument ini(content);
    QList<QString> values;
    for (const auto &[section, key] : probes) {
        const QString value = ini.value(section, key, kDefault);
        if (value != kDefault) {
            // Trimmed, then cut: only a value cut to 254 characters may end in a blank.
            FUZZ_CHECK(!value.isEmpty() && value.size() <= 254 && !value.front().isSpace()
                           && (value.size() == 254 || !value.back().isSpace()),
                       value);
            // Nothing is made up: the value's bytes stand in the file as they are.
            FUZZ_CHECK(content.contains(CodePage::encode(value)), section << key << value);
        }
        values.append(value);
    }

    // The same file with LF line ends, a byte-order mark and a section added at the end,
    // read with the names in the other letter case, gives the same values.
    QByteArray variant = QByteArray(content).replace("\r\n", "\n") + "\n[" + kExtraSection + "]\nk=v\n";
    if (!content.startsWith(kBom))
        variant.prepend(kBom);
    const IniDocument again(variant);
    for (qsizetype i = 0; i < probes.size(); ++i) {
        const auto &[section, key] = probes[i];
        if (section.compare(QLatin1String(kExtraSection), Qt::CaseInsensitive) == 0)
            continue; // the added section may hold what this probe asks for
        const QString read = again.value(Fuzz::flipAsciiCase(section), Fuzz::flipAsciiCase(key), kDefault);
        FUZZ_CHECK(read == values[i], section << key << values[i] << read);
    }
    return 0;
}
