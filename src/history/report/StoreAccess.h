#pragma once

#include "history/Records.h"

#include <QString>

#include <functional>
#include <memory>

// The one place where the practice-record window and the class commands of
// the tool open a results store. Main thread.
namespace history {

// Opens the store a connection URL names; an empty URL opens the program's
// own store. nullptr, with the reason in *error, when it cannot be opened.
[[nodiscard]] std::unique_ptr<RunSource> openStore(const QString &url, QString *error);

// Replaces how openStore opens a store, for tests that hand the window and
// the tool a store of their own; an empty function restores the default.
using StoreOpener = std::function<std::unique_ptr<RunSource>(const QString &url, QString *error)>;
void setStoreOpener(StoreOpener opener);

} // namespace history
