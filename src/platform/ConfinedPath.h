#pragma once

#include <QString>

#include <filesystem>
#include <stdexcept>

// Names taken from a test's manifest (answer files, media and text files)
// come from whoever made the package. Each is joined to the one folder it
// belongs in ("c:\testtank\", "c:\recording\") only when, after the drive
// mapping and normalising, it still lies inside that folder: no ".." that
// climbs out, no absolute path, no other drive, no symbolic link that
// leads out. UI thread or any thread; reads the file system only.
namespace platform {

// A name that would leave its folder. The message names the folder, the
// manifest field and the value.
class EUnsafePath : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Why a name was refused.
enum class PathVerdict { Inside, Climbs, Absolute, OtherDrive, LinkOut };

struct ConfinedName {
    PathVerdict verdict = PathVerdict::Inside;
    QString windowsPath;          // folder + normalised name, '\' separators (only when Inside)
    std::filesystem::path host;   // the same, mapped to the host (only when Inside)
};

// Checks `name` against `folder` (a Windows folder path with its closing
// backslash, "c:\recording\"). The folder is the one drive C maps it to,
// unless `hostFolder` says where it stands (the authoring tool checks a test
// folder that is not installed). Never throws.
[[nodiscard]] ConfinedName confineName(const QString &folder, const QString &name,
                                       const std::filesystem::path &hostFolder = {});

// The Windows path of `name` inside `folder`, ready for the file system,
// the players and the recorder; throws EUnsafePath otherwise. `field` is
// the manifest field the name came from ("PlayHint"), for the message.
[[nodiscard]] QString confinedPath(const QString &folder, const QString &field, const QString &name);

// The refusal text: folder, field and value, in the user's language.
[[nodiscard]] QString unsafePathMessage(const QString &folder, const QString &field, const QString &name);

} // namespace platform
