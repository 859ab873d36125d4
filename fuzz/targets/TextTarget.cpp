// The two readers of text boxes: the RTF reader and the plain-text decoder.
// The RTF reader raises only ERtfError; the decoder never fails, makes no
// more characters than it was given bytes, reads valid UTF-8 as UTF-8, and
// what it decoded from the ANSI code page encodes back to the same text.

#include "FuzzSupport.h"

#include "platform/CodePage.h"
#include "ui/RtfReader.h"

#include <QTextDocument>

#include <algorithm>

namespace fuzz {

void rtfReader(Bytes input)
{
    const std::string_view bytes = text(input);
    (void)ui::looksLikeRtf(bytes);
    QTextDocument doc;
    try {
        ui::readRtf(bytes, &doc);
    } catch (const ui::ERtfError &) {
        return;
    }
    // Laying the text out is what the memo does next; it must cope with
    // whatever the reader built.
    doc.setTextWidth(400);
    (void)doc.size();
    (void)doc.toPlainText();
}

void plainText(Bytes input)
{
    const std::string_view bytes = text(input);
    const QString decoded = platform::decodeText(bytes);
    require(decoded.size() <= qsizetype(bytes.size()), "more characters than bytes");
    const bool bom = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE")
                     || bytes.starts_with("\xFE\xFF");
    if (!bom && platform::isValidUtf8(bytes))
        require(decoded == QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), "valid UTF-8 not read as UTF-8");

    // Round trip through the ANSI code page: text that came out of it
    // without replacements goes back in and out unchanged.
    const QString ansi = platform::fromAnsi(bytes);
    if (!ansi.contains(QChar(0xFFFD))) {
        // Characters outside the code page come back as '?': compare only
        // when none did.
        const std::string again = platform::toAnsi(ansi);
        if (std::count(again.begin(), again.end(), '?') == ansi.count(u'?'))
            require(platform::fromAnsi(again) == ansi, "ANSI text does not survive a round trip");
    }
}

} // namespace fuzz
