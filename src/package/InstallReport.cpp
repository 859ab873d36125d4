/*
 * Turns the failures recorded by a TDFUnRar extraction into the Chinese text shown after an
 * incomplete installation, and throws EIncompleteInstall carrying that text when there is any.
 */
#include "package/InstallReport.h"

#include <QStringList>

namespace package {

// Each enumerator has its own text; the empty return after the switch is reached only by a value
// outside the enumeration.
QString failureReason(TDFFailure reason)
{
    switch (reason) {
    case TDFFailure::CrcMismatch: return QStringLiteral("CRC 校验错误");
    case TDFFailure::Truncated: return QStringLiteral("数据不完整，文件被截断");
    case TDFFailure::DamagedData: return QStringLiteral("数据损坏");
    case TDFFailure::Encrypted: return QStringLiteral("已加密，无法解压");
    case TDFFailure::Refused: return QStringLiteral("文件名指向试题文件夹以外，已拒绝");
    case TDFFailure::DiskFull: return QStringLiteral("磁盘已满");
    case TDFFailure::WriteFailed: return QStringLiteral("写入失败");
    case TDFFailure::CreateFailed: return QStringLiteral("无法创建文件");
    case TDFFailure::MissingVolume: return QStringLiteral("缺少分卷");
    case TDFFailure::Aborted: return QStringLiteral("解压被中止");
    case TDFFailure::BadHeader: return QStringLiteral("文件头损坏");
    case TDFFailure::NotReached: return QStringLiteral("解压在此前出错后中断");
    case TDFFailure::ArchiveUnreadable: return QStringLiteral("试题包中的压缩文件无法打开");
    }
    return {};
}

QString installFailureMessage(const std::vector<TDFUnRarFailure> &failures)
{
    if (failures.empty())
        return {};
    // A lone ArchiveUnreadable means the archive never opened, so it gets a one-line message
    // instead of a count and a list.
    if (failures.size() == 1 && failures.front().Reason == TDFFailure::ArchiveUnreadable)
        return QStringLiteral("试题包已损坏或不完整：%1，试题没有装入")
            .arg(failureReason(TDFFailure::ArchiveUnreadable));
    QStringList lines;
    lines << QStringLiteral("试题包已损坏或不完整：%1 个文件未能装入").arg(failures.size());
    // At most kReportedEntries entries are named. With 7 failures the first line says 7, five
    // names follow, and a last line counts the other 2.
    const int shown = std::min<int>(kReportedEntries, int(failures.size()));
    for (int i = 0; i < shown; ++i) {
        const TDFUnRarFailure &f = failures[std::size_t(i)];
        // BadHeader and ArchiveUnreadable entries have no name, so a placeholder keeps the line
        // from starting with " (".
        const QString name = f.FileName.isEmpty() ? QStringLiteral("(无名称)") : f.FileName;
        lines << name + QStringLiteral(" (") + failureReason(f.Reason) + QLatin1Char(')');
    }
    if (int(failures.size()) > shown)
        lines << QStringLiteral("另有 %1 个文件 (略)").arg(int(failures.size()) - shown);
    return lines.join(QLatin1Char('\n'));
}

void checkInstallComplete(const TDFUnRar &extraction)
{
    // toStdString converts to UTF-8, so the Chinese text reaches the exception intact.
    const QString message = installFailureMessage(extraction.Failures());
    if (!message.isEmpty())
        throw EIncompleteInstall(message.toStdString());
}

} // namespace package
