/*
 * Converts between a spreadsheet-style table of manifest records and the information.xml data
 * packet, in both directions. manifestCommand reads a CSV or tab-separated table through
 * parseTable, which maps header cells onto the eleven manifest fields and validates each row, and
 * then writeManifest emits the packet. tableCommand reads a packet through readManifest, and
 * writeTable emits comma-separated text. Records built here hold one value per field, in
 * manifestFields order, which both writers rely on. Outputs are written to a .part file and
 * renamed into place, and any error becomes one printable line and exit code 1.
 */
#include "ManifestTable.h"

#include "ManifestCheck.h"

#include "platform/CodePage.h"
#include "playlist/TClientDataSet.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

namespace qvtp {

namespace {

constexpr int kWidth = 100; // every string field is declared 100 characters wide

std::string utf8(const QString &s) { return s.toStdString(); }

// Splits table text into rows of cells: RFC 4180 quoting, the separator
// given, CR LF or LF line ends.
std::vector<std::vector<QString>> splitCells(const QString &text, QChar separator)
{
    std::vector<std::vector<QString>> rows;
    std::vector<QString> row;
    QString cell;
    bool quoted = false;
    // cellStarted marks that the cell already holds text or an opening quote, so a quote in
    // mid-cell is kept as a literal character.
    bool cellStarted = false;
    const auto endCell = [&] {
        row.push_back(cell);
        cell.clear();
        cellStarted = false;
    };
    const auto endRow = [&] {
        endCell();
        rows.push_back(std::move(row));
        row.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes, only a quote is special: a doubled quote adds one quote and a single one
        // ends the quoting. Separators and line ends are kept in the cell.
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        if (c == u'"' && !cellStarted) {
            quoted = true;
            cellStarted = true;
        } else if (c == separator) {
            endCell();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // CR LF ends the row at the LF.
        } else if (c == u'\n' || c == u'\r') {
            // A lone CR or an LF ends the row. A blank line yields a row with one empty cell,
            // which callers drop as blank.
            endRow();
        } else {
            cell += c;
            cellStarted = true;
        }
    }
    // A last row without a line end is still kept, but a trailing line end adds no empty row. For
    // example, a,"b""c" with no line end gives one row of two cells, a and b"c.
    if (!cell.isEmpty() || !row.empty() || cellStarted)
        endRow();
    return rows;
}

// A row whose cells are all empty or whitespace counts as blank.
bool blank(const std::vector<QString> &row)
{
    for (const QString &c : row)
        if (!c.trimmed().isEmpty())
            return false;
    return true;
}

QString quoteCell(const QString &s)
{
    // Tabs and edge spaces are quoted along with commas, quotes and line ends, so parseTable reads
    // the cell back as the same text.
    const bool needs = s.contains(u',') || s.contains(u'"') || s.contains(u'\n') || s.contains(u'\r')
                       || s.contains(u'\t') || (!s.isEmpty() && (s.front() == u' ' || s.back() == u' '));
    if (!needs)
        return s;
    QString out = s;
    out.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

QString escapeAttribute(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        // Tab, line feed and CR become character references because an XML reader turns literal
        // ones in an attribute value into spaces.
        case u'\t': out += QStringLiteral("&#9;"); break;
        case u'\n': out += QStringLiteral("&#10;"); break;
        case u'\r': out += QStringLiteral("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// This order sets the column order of writeTable, the attribute order of writeManifest and the
// index of each Record value. RowID must stay first, because parseTable and writeManifest treat
// index 0 as RowID.
const QStringList &manifestFields()
{
    static const QStringList fields{
        QStringLiteral("RowID"),    QStringLiteral("ItemID"),   QStringLiteral("SubItemID"), QStringLiteral("PlayIndex"),
        QStringLiteral("FileType"), QStringLiteral("FilePath"), QStringLiteral("PlayTime"),  QStringLiteral("PlayFlag"),
        QStringLiteral("PlayDesc"), QStringLiteral("PlayHint"), QStringLiteral("Font")};
    return fields;
}

std::vector<Record> parseTable(std::string_view bytes)
{
    const QString text = platform::decodeText(bytes);
    // Only the first line picks the separator: a header with any tab makes the whole table
    // tab-separated.
    const qsizetype firstLineEnd = text.indexOf(u'\n');
    const QString header = text.left(firstLineEnd < 0 ? text.size() : firstLineEnd);
    // A spreadsheet's "Unicode text" is tab separated; its CSV uses commas.
    const QChar separator = header.contains(u'\t') ? u'\t' : u',';
    std::vector<std::vector<QString>> rows = splitCells(text, separator);
    // Trailing blank rows are dropped first, so a table of nothing but blank lines is reported as
    // empty.
    while (!rows.empty() && blank(rows.back()))
        rows.pop_back();
    if (rows.empty())
        throw ETableError("the table is empty: its first row must name the fields");

    const QStringList &fields = manifestFields();
    std::vector<int> fieldOfColumn; // -1 for an empty trailing header cell
    std::map<int, int> columnOfField;
    const std::vector<QString> &head = rows.front();
    // Header names match case-insensitively after trimming. An empty header cell is allowed and
    // maps to no field, but its column must stay empty in every row.
    for (std::size_t col = 0; col < head.size(); ++col) {
        const QString name = head[col].trimmed();
        if (name.isEmpty()) {
            fieldOfColumn.push_back(-1);
            continue;
        }
        int field = -1;
        for (int f = 0; f < fields.size(); ++f)
            if (fields[f].compare(name, Qt::CaseInsensitive) == 0)
                field = f;
        if (field < 0)
            throw ETableError("line 1, column " + std::to_string(col + 1) + ": \"" + utf8(name)
                              + "\" is not a manifest field");
        if (columnOfField.count(field))
            throw ETableError("line 1, column " + std::to_string(col + 1) + ": \"" + utf8(name)
                              + "\" appears twice");
        columnOfField[field] = int(col);
        fieldOfColumn.push_back(field);
    }
    // Every field needs a column; a table without PlayFlag, for example, is refused, though the
    // column order is free.
    for (int f = 0; f < fields.size(); ++f)
        if (!columnOfField.count(f))
            throw ETableError("line 1: the field \"" + utf8(fields[f]) + "\" has no column");

    std::vector<Record> records;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<QString> &row = rows[i];
        if (blank(row))
            continue;
        // Counted from 1 with the header and blank rows included, so the number matches the file's
        // line only when no quoted cell spans lines.
        const std::string where = "row " + std::to_string(i + 1);
        Record rec(std::size_t(fields.size()));
        // Cells missing at the end of a short row stay empty; cells beyond the header are refused
        // if they hold anything.
        for (std::size_t col = 0; col < row.size(); ++col) {
            const int field = col < fieldOfColumn.size() ? fieldOfColumn[col] : -1;
            if (field < 0) {
                if (!row[col].isEmpty())
                    throw ETableError(where + ", column " + std::to_string(col + 1) + ": a value under no field");
                continue;
            }
            rec[std::size_t(field)] = row[col];
            // Length is counted in UTF-16 units and must fit the WIDTH that writeManifest
            // declares; a 101-character FilePath, for example, stops the whole conversion.
            if (row[col].size() > kWidth)
                throw ETableError(where + ": " + utf8(fields[field]) + " is longer than " + std::to_string(kWidth)
                                  + " characters");
        }
        // RowID must convert as the program's integer field does, since writeManifest declares it
        // as i4.
        try {
            (void)TField(QString(), rec[0]).AsInteger();
        } catch (const std::exception &) {
            throw ETableError(where + ": RowID \"" + utf8(rec[0]) + "\" is not an integer");
        }
        records.push_back(std::move(rec));
    }
    return records;
}

std::string writeTable(const std::vector<Record> &records)
{
    QString out = manifestFields().join(u',') + QStringLiteral("\r\n");
    for (const Record &rec : records) {
        QStringList cells;
        for (const QString &v : rec)
            cells << quoteCell(v);
        out += cells.join(u',') + QStringLiteral("\r\n");
    }
    return "\xEF\xBB\xBF" + out.toStdString();
}

std::string writeManifest(const std::vector<Record> &records)
{
    const QStringList &fields = manifestFields();
    // RowID is declared as i4 and every other field as a string of width kWidth. Each row then
    // carries every field as an attribute, empty ones included.
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                               "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    x += QStringLiteral("<FIELD attrname=\"RowID\" fieldtype=\"i4\"/>");
    for (qsizetype f = 1; f < fields.size(); ++f)
        x += QStringLiteral("<FIELD attrname=\"%1\" fieldtype=\"string\" WIDTH=\"%2\"/>").arg(fields[f]).arg(kWidth);
    x += QStringLiteral("</FIELDS><PARAMS LCID=\"2052\"/></METADATA><ROWDATA>");
    for (const Record &rec : records) {
        x += QStringLiteral("<ROW");
        for (qsizetype f = 0; f < fields.size(); ++f)
            x += QStringLiteral(" %1=\"%2\"").arg(fields[f], escapeAttribute(rec[std::size_t(f)]));
        x += QStringLiteral("/>");
    }
    x += QStringLiteral("</ROWDATA></DATAPACKET>\r\n");
    return x.toStdString();
}

std::vector<Record> readManifest(std::string_view bytes)
{
    TDataPacket packet;
    try {
        packet = parseDataPacket(bytes, QStringLiteral("information.xml"));
    } catch (const std::exception &e) {
        throw ETableError(e.what());
    }
    const QStringList &fields = manifestFields();
    std::vector<int> columnOfField;
    for (const QString &name : fields) {
        int column = -1;
        // Fields match by name ignoring case, so the packet's column order is free; if two fields
        // match, the last one wins.
        for (std::size_t c = 0; c < packet.fields.size(); ++c)
            if (packet.fields[c].name.compare(name, Qt::CaseInsensitive) == 0)
                column = int(c);
        columnOfField.push_back(column);
    }
    std::vector<Record> records;
    for (const TDataRow &row : packet.rows) {
        Record rec;
        for (int column : columnOfField)
            rec.push_back(column >= 0 && std::size_t(column) < row.size() ? row[std::size_t(column)].value_or(QString())
                                                                          : QString());
        records.push_back(std::move(rec));
    }
    return records;
}

namespace {

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ETableError("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written beside the target and renamed over it, so a failure never leaves
// half a file under the name.
void writeAll(const std::string &path, const std::string &bytes)
{
    // The .part name is fixed, so a leftover from an earlier failed run is truncated and reused.
    const std::string part = path + ".part";
    {
        std::ofstream o(part, std::ios::binary | std::ios::trunc);
        o << bytes;
        o.close();
        // The stream is checked after close, so a failure while flushing is caught too; the
        // partial file is removed before throwing.
        if (!o) {
            std::error_code ec;
            std::filesystem::remove(part, ec);
            throw ETableError("cannot write " + path);
        }
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) {
        // A failed rename removes the .part file, so no temporary file is left beside the target.
        std::filesystem::remove(part, ec);
        throw ETableError("cannot write " + path + ": " + ec.message());
    }
}

} // namespace

int manifestCommand(const std::string &table, const std::string &outManifest, std::ostream &out, std::ostream &err)
{
    try {
        const std::vector<Record> records = parseTable(readAll(table));
        writeAll(outManifest, writeManifest(records));
        out << "wrote " << records.size() << " records to " << outManifest << '\n';
        return 0;
    } catch (const std::exception &e) {
        // Every failure, including one while writing the output, is reported under the input
        // table's name and escaped by printable, because the message may quote table text.
        err << "qvtp: " << table << ": " << printable(std::string(e.what())) << '\n';
        return 1;
    }
}

int tableCommand(const std::string &manifest, const std::string &outTable, std::ostream &out, std::ostream &err)
{
    // The reverse of manifestCommand, with the same reporting and exit codes.
    try {
        const std::vector<Record> records = readManifest(readAll(manifest));
        writeAll(outTable, writeTable(records));
        out << "wrote " << records.size() << " records to " << outTable << '\n';
        return 0;
    } catch (const std::exception &e) {
        err << "qvtp: " << manifest << ": " << printable(std::string(e.what())) << '\n';
        return 1;
    }
}

} // namespace qvtp
