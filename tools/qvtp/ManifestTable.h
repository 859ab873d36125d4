#pragma once

#include <QString>
#include <QStringList>

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Manifests as tables a teacher edits in a spreadsheet. A table has a
// header row with the eleven field names (any order, any letter case) and
// one row per record; it is read as a spreadsheet saves it: UTF-8 with or
// without a byte order mark, UTF-16 with one, or GBK; comma or tab
// separated; quoted cells may hold separators, quotes and line breaks.
// Written tables are UTF-8 with a byte order mark (spreadsheets then show
// the Chinese), comma separated, CRLF line ends, fields in manifest order.
namespace qvtp {

class ETableError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The manifest's fields in the order the test window declares them.
[[nodiscard]] const QStringList &manifestFields();

// One record: a value per field of manifestFields(), in that order.
using Record = std::vector<QString>;

// Table bytes to records; throws ETableError naming the line and the
// cell for a missing, unknown or repeated column, a row with too many
// cells, a RowID that is not an integer or a value over 100 characters.
[[nodiscard]] std::vector<Record> parseTable(std::string_view bytes);

// Records to table bytes.
[[nodiscard]] std::string writeTable(const std::vector<Record> &records);

// Records to a data packet in the program's layout (UTF-8).
[[nodiscard]] std::string writeManifest(const std::vector<Record> &records);

// A manifest's records (through the program's own data-packet reader);
// fields the packet lacks read as empty. Throws ETableError when it is no
// data packet.
[[nodiscard]] std::vector<Record> readManifest(std::string_view bytes);

// The tool's commands: "manifest TABLE OUT.xml" and "table MANIFEST OUT.csv".
// Exit code 0 on success, 1 on failure (the reason on err).
int manifestCommand(const std::string &table, const std::string &outManifest, std::ostream &out, std::ostream &err);
int tableCommand(const std::string &manifest, const std::string &outTable, std::ostream &out, std::ostream &err);

} // namespace qvtp
