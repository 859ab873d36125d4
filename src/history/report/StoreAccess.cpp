#include "history/report/StoreAccess.h"

namespace history {

namespace {

StoreOpener &opener()
{
    static StoreOpener instance;
    return instance;
}

} // namespace

void setStoreOpener(StoreOpener o) { opener() = std::move(o); }

std::unique_ptr<RunSource> openStore(const QString &url, QString *error)
{
    if (opener())
        return opener()(url, error);
    // FIXME: return openRunSource(url, error) once the results store's
    // library is linked here; until then no store can be opened.
    if (error)
        *error = QStringLiteral("this build has no results store");
    return nullptr;
}

} // namespace history
