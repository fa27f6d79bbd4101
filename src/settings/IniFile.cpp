#include "IniFile.h"

#include "common/Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

QString tooLarge(qint64 size)
{
    return QStringLiteral("%1 bytes, more than the %2 a settings file may have")
        .arg(size)
        .arg(IniFile::MaxFileSize);
}

// The file's bytes, or why they are not taken; nothing for a missing file.
struct FileContent
{
    bool exists = false;
    std::optional<QByteArray> bytes;
    QString refusal;
};

FileContent readCapped(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A FIFO or a device could block the lock or never end.
    if (!info.isFile())
        return {true, std::nullopt, QStringLiteral("it is not a regular file")};
    if (info.size() > IniFile::MaxFileSize)
        return {true, std::nullopt, QStringLiteral("it is ") + tooLarge(info.size())};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {true, std::nullopt, file.errorString()};
    QByteArray bytes = file.read(IniFile::MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {true, std::nullopt, file.errorString()};
    if (bytes.size() > IniFile::MaxFileSize)
        return {true, std::nullopt, QStringLiteral("it grew past %1 bytes while it was read")
                                            .arg(IniFile::MaxFileSize)};
    return {true, std::move(bytes), QString()};
}

// Logs the lines a reading leaves out: the first few one by one, then how many more.
class IgnoredLines
{
public:
    explicit IgnoredLines(const QString &path) : m_path(path) {}
    ~IgnoredLines()
    {
        if (m_count > kShown)
            qCWarning(lcSettings).noquote() << QStringLiteral("Ignoring %1 more lines of settings file %2")
                                                   .arg(m_count - kShown)
                                                   .arg(m_path);
    }
    Q_DISABLE_COPY_MOVE(IgnoredLines)

    void add(qsizetype lineNumber, const QString &why)
    {
        if (++m_count <= kShown)
            qCWarning(lcSettings).noquote()
                << QStringLiteral("Ignoring line %1 of settings file %2: %3").arg(lineNumber).arg(m_path, why);
    }

private:
    static constexpr qsizetype kShown = 10;
    const QString &m_path;
    qsizetype m_count = 0;
};

// Gives the file open for a save (a new one, beside the old) the old one's owner and group,
// so that an administrator's sudo never hands the lock client's file to root; the mode the
// save copies itself. Only what differs is changed.
bool keepOwner(const QSaveFile &file, const QString &path)
{
    struct stat old = {};
    struct stat now = {};
    if (::stat(QFile::encodeName(path).constData(), &old) != 0 || ::fstat(file.handle(), &now) != 0)
        return false;
    const uid_t uid = old.st_uid == now.st_uid ? uid_t(-1) : old.st_uid;
    const gid_t gid = old.st_gid == now.st_gid ? gid_t(-1) : old.st_gid;
    if (uid == uid_t(-1) && gid == gid_t(-1))
        return true;
    return ::fchown(file.handle(), uid, gid) == 0;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{
    reload();
}

void IniFile::reload()
{
    const FileContent content = readCapped(m_path);
    m_refused = content.exists && !content.bytes;
    if (m_refused) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("Ignoring settings file %1: %2; every setting takes its default")
                   .arg(m_path, content.refusal);
    }
    take(content.bytes.value_or(QByteArray()), true);
}

void IniFile::take(const QByteArray &content, bool report)
{
    if (!report) {
        m_document = IniDocument(content);
        return;
    }
    if (content.startsWith(kBom)) {
        qCInfo(lcSettings).noquote()
            << QStringLiteral("Ignoring the UTF-8 byte-order mark of settings file %1; the file is "
                              "read as Windows-1253")
                   .arg(m_path);
    }
    IgnoredLines ignored(m_path);
    m_document = IniDocument(content, [&ignored](qsizetype lineNumber, const QString &why) {
        ignored.add(lineNumber, why);
    });
}

QString IniFile::readIniValue(const QString &section, const QString &key,
                              const QString &defaultValue) const
{
    return m_document.value(section, key, defaultValue);
}

bool IniFile::writeIniValue(const QString &section, const QString &key, const QString &value)
{
    const auto refuse = [this, &key](const QString &why) {
        qCWarning(lcSettings).noquote() << "Not writing" << key << "into settings file" << m_path
                                        << ":" << why;
        return false;
    };
    // Read again: another program may have changed the file since it was read.
    const FileContent content = readCapped(m_path);
    if (content.exists && !content.bytes)
        return refuse(content.refusal);
    const IniDocument::Edit edit
            = IniDocument::withValue(content.bytes.value_or(QByteArray()), section, key, value);
    if (!edit.content)
        return refuse(edit.refusal);
    const QByteArray &data = *edit.content;
    // The next start would not read a file past the limit at all.
    if (data.size() > MaxFileSize)
        return refuse(QStringLiteral("it would grow to ") + tooLarge(data.size()));

    if (!content.exists) {
        // Created owner-only first; the save below keeps the permissions it finds.
        QFile created(m_path);
        if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            created.close();
    }
    QSaveFile file(m_path);
    // A folder the program may not write to (root's, with the file handed to the kiosk
    // account) rules out a new file beside the old one: the file is then written over.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings).noquote() << "Cannot write settings file" << m_path << ":"
                                        << file.errorString();
        return false;
    }
    if (content.exists && !keepOwner(file, m_path)) {
        file.cancelWriting();
        return refuse(QStringLiteral("the new file cannot keep the owner and group of the old one"));
    }
    file.write(data);
    if (!file.commit()) {
        qCWarning(lcSettings).noquote() << "Cannot write settings file" << m_path << ":"
                                        << file.errorString();
        return false;
    }
    take(data, false);
    m_refused = false;
    return true;
}

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString iniFilePath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return programFolder() + u'/' + exe.completeBaseName() + QStringLiteral(".ini");
}
