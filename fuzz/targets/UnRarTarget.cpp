// The RAR binding through the component the installer uses: whatever the
// archive, extraction reports its troubles through OnError, throws nothing,
// and writes only inside the folder it was given.

#include "FuzzSupport.h"

#include "package/DFUnRar.h"

#include <QString>

namespace fuzz {

void unrarExtract(Bytes input)
{
    Sandbox box;
    const auto archive = box.put("in.rar", input);
    TDFUnRar::setPromptScript([](const QString &, QString &) { return false; });
    int errors = 0;
    {
        TDFUnRar rar;
        rar.FileName = QString::fromStdString(archive.string());
        rar.Directory = QString::fromStdString(box.out().string());
        rar.setMode(DFRAR_EXTRACT);
        rar.OverrideEvent = OR_ALWAYS;
        rar.CanProgress = true; // counts the entries first: one more walk over the headers
        rar.OnError = [&errors](TDFUnRar *, const QString &, int) { ++errors; };
        rar.OnProgress = [](TDFUnRar *, unsigned, unsigned, unsigned, unsigned) {};
        rar.Extract();
        require(rar.FileCount() <= input.size(), "more entries counted than the archive has bytes");
    }
    box.requireConfined();
}

} // namespace fuzz
