#include "session/project_data_store.h"
#include "session/session_repository.h"

namespace vtc {

// Kept apart so that code using its own repository does not need the core.
ProjectDataStore::ProjectDataStore(ParamReader reader, ParamWriter writer)
    : ProjectDataStore(std::move(reader), std::move(writer), SessionRepository::instance()) {}

} // namespace vtc
