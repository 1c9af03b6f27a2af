/*
 * Names the message keys that an import failure carries in Error::key as string constants, each a
 * dotted "provider.reason" text. The activity.* keys are shared by the import as a whole, and the
 * coros.* and garmin.* keys belong to the two provider clients.
 */
#pragma once

// The message keys that the providers raise; the import texts give each one its words.

namespace vtc::activity::keys {

inline constexpr const char* kActivityFailed = "activity.failed";
inline constexpr const char* kActivityCancelled = "activity.cancelled";
inline constexpr const char* kActivityTooLarge = "activity.tooLarge";
// Replaces activity.tooLarge when the oversized answer was an activity list rather than a FIT
// file; CorosClient::list_activities re-keys the runtime's error with it.
inline constexpr const char* kActivityListTooLarge = "activity.listTooLarge";
inline constexpr const char* kActivityStorageFailed = "activity.storageFailed";
inline constexpr const char* kActivityInvalidFit = "activity.invalidFit";

inline constexpr const char* kCorosFailed = "coros.failed";
inline constexpr const char* kCorosStorageFailed = "coros.storageFailed";
// Raised by the COROS client for a 401 or 409 relay answer, for a malformed stored token and for a
// callback whose error is "reconnect".
inline constexpr const char* kCorosReconnect = "coros.reconnect";
inline constexpr const char* kCorosDisconnectFirst = "coros.disconnectFirst";
// Raised when the callback URL cannot be read, when its state or requestId differs from the
// pending authorization, or when the pending record itself is malformed or stale.
inline constexpr const char* kCorosInvalidCallback = "coros.invalidCallback";
inline constexpr const char* kCorosDenied = "coros.denied";
inline constexpr const char* kCorosPermissionDenied = "coros.permissionDenied";
inline constexpr const char* kCorosRateLimited = "coros.rateLimited";
// Raised for a 404 answer to a FIT download; a 404 to any other relay request gives coros.failed.
inline constexpr const char* kCorosFitUnavailable = "coros.fitUnavailable";
// Raised when a FIT download answers 413 or returns more than its byte limit.
inline constexpr const char* kCorosFitTooLarge = "coros.fitTooLarge";
inline constexpr const char* kCorosInvalidFit = "coros.invalidFit";

inline constexpr const char* kGarminFailed = "garmin.failed";
inline constexpr const char* kGarminCredentials = "garmin.credentials";
inline constexpr const char* kGarminBlocked = "garmin.blocked";
inline constexpr const char* kGarminUnsupported = "garmin.unsupported";
inline constexpr const char* kGarminMfaRejected = "garmin.mfaRejected";
inline constexpr const char* kGarminReconnect = "garmin.reconnect";
inline constexpr const char* kGarminStorageFailed = "garmin.storageFailed";
inline constexpr const char* kGarminRateLimited = "garmin.rateLimited";
inline constexpr const char* kGarminTooLarge = "garmin.tooLarge";
inline constexpr const char* kGarminFitUnavailable = "garmin.fitUnavailable";
inline constexpr const char* kGarminInvalidFit = "garmin.invalidFit";
inline constexpr const char* kGarminMultipleFit = "garmin.multipleFit";

} // namespace vtc::activity::keys
