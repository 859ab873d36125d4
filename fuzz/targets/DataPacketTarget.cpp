// The manifest table: a data packet either loads or raises EDatabaseError;
// once loaded, every record can be walked forwards and back and every field
// read, with EConvertError the only complaint about a value.

#include "FuzzSupport.h"

#include "playlist/TClientDataSet.h"

namespace fuzz {

void dataPacket(Bytes input)
{
    try {
        const TDataPacket packet = parseDataPacket(text(input), QStringLiteral("dsplaylist"));
        for (const TDataRow &row : packet.rows)
            require(row.size() == packet.fields.size(), "a row has another number of values than fields");
    } catch (const EDatabaseError &) {
    }

    Sandbox box;
    const auto file = box.put("information.xml", input);
    TClientDataSet table;
    table.setFileName(QString::fromStdString(file.string()));
    try {
        table.Open();
    } catch (const EDatabaseError &) {
        return;
    }
    const int count = table.RecordCount();
    require(count >= 0, "negative record count");
    int seen = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        require(++seen <= count, "the walk visits more records than the table counts");
        const TBookmark mark = table.GetBookmark();
        for (const TFieldDef &def : table.Fields()) {
            const TField field = table.FieldByName(def.name);
            (void)field.AsString();
            try {
                (void)field.AsInteger();
            } catch (const EConvertError &) {
            }
        }
        table.GotoBookmark(mark);
        require(table.GetBookmark() == mark, "a bookmark does not return to its record");
    }
    require(seen == count, "the walk visits fewer records than the table counts");
    // And backwards, as the runner's "previous item" does.
    if (count > 0) {
        table.First();
        while (!table.Eof())
            table.Next();
        for (int i = 0; i < count; ++i)
            table.Prior();
        require(table.RecNo() == 0, "walking back does not reach the first record");
    }
    table.Close();
}

} // namespace fuzz
