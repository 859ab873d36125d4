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
    return openRunSource(url, error);
}

} // namespace history
