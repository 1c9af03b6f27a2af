/* Velotrace telemetry core: the versioned C interface.
 *
 * Every record has a fixed layout (x86-64, natural alignment) that clients bind to by offset.
 * Output records that can grow start with {version, size}; the core writes the header and zeroes
 * the rest before filling them. Handles are reference-counted and immutable: any thread may read,
 * retain and release one at any time. Functions that create a handle return it with one
 * reference that the caller owns and must give back with vtc_session_release_v1.
 * Failures are reported through the return value (null, false or 0) and, where taken, a VTCError
 * (or VTCParseDiagnostics) that may be null. No call ever throws. */
#ifndef VTC_CORE_VTC_CORE_H
#define VTC_CORE_VTC_CORE_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VTC_CORE_API __attribute__((visibility("default")))
#else
#define VTC_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of VTCError.code. */
enum {
    VTC_STATUS_OK = 0,
    VTC_STATUS_INVALID_ARGUMENT = 1,
    VTC_STATUS_FILE_UNAVAILABLE = 2,
    VTC_STATUS_FILE_UNREADABLE = 3,
    VTC_STATUS_VALIDATION_FAILED = 4,
    VTC_STATUS_CHECKSUM_FAILED = 5,
    VTC_STATUS_NO_RECORDS = 6,
    VTC_STATUS_INTERNAL = 100
};

/* A mask of VTC_FIELD_* bits: the values a sample record or a session holds. */
typedef uint64_t VTCSampleFields;

/* Bit numbers of the `fields` mask of every sample record (VTCSampleFields). */
enum {
    VTC_FIELD_TIME = 0,
    VTC_FIELD_SPEED = 1,
    VTC_FIELD_DISTANCE = 2,
    VTC_FIELD_LATITUDE = 3,
    VTC_FIELD_LONGITUDE = 4,
    VTC_FIELD_HEART_RATE = 5,
    VTC_FIELD_STEP_CADENCE = 6,
    VTC_FIELD_POWER = 7,
    VTC_FIELD_ALTITUDE = 8,
    VTC_FIELD_ELEVATION_GAIN = 9,
    VTC_FIELD_CALORIES = 10,
    VTC_FIELD_CLOCK_TIME = 11,
    VTC_FIELD_TEMPERATURE = 12,
    VTC_FIELD_VERTICAL_OSCILLATION = 15,
    VTC_FIELD_GROUND_CONTACT_TIME = 16,
    VTC_FIELD_GROUND_CONTACT_TIME_PERCENT = 17,
    VTC_FIELD_GROUND_CONTACT_TIME_BALANCE = 18,
    VTC_FIELD_VERTICAL_RATIO = 19,
    VTC_FIELD_RESPIRATION_RATE = 20,
    VTC_FIELD_STEP_SPEED_LOSS = 21,
    VTC_FIELD_FORM_POWER = 22,
    VTC_FIELD_AIR_POWER = 23,
    VTC_FIELD_LEG_SPRING_STIFFNESS = 24,
    VTC_FIELD_STRIDE_LENGTH = 25,
    VTC_FIELD_CYCLING_CADENCE = 26,
    VTC_FIELD_FOOTPOD_POWER = 27
};

/* VTCSeriesSample.extra_flags bits. */
enum {
    VTC_EXTRA_GAP = 1u << 0,
    VTC_EXTRA_SYNTHETIC = 1u << 1,
    VTC_EXTRA_UNSMOOTHED_ALTITUDE = 1u << 2,
    VTC_EXTRA_RESUME_COUNT = 1u << 3,
    VTC_EXTRA_GROUND_CONTACT_TIME_START = 1u << 4,
    VTC_EXTRA_CYCLING = 1u << 5,
    VTC_EXTRA_WEATHER_VALUE_1 = 1u << 6,
    VTC_EXTRA_WEATHER_VALUE_2 = 1u << 7,
    VTC_EXTRA_WEATHER_TEXT = 1u << 8
};

/* VTCAltitudePointV1/V2.flags bits. */
enum { VTC_ALTITUDE_VALID = 1u << 0, VTC_DISTANCE_VALID = 1u << 1 };

typedef struct VTCTelemetrySession VTCTelemetrySession;

/* Error output: version 1, size 268, code, NUL-terminated English message (<= 255 chars). */
typedef struct VTCError {
    uint32_t version;
    uint32_t size;
    int32_t code;
    char message[256];
} VTCError;

/* Error output of the core-parse calls. error.size stays 268. fit_error_kind is the FIT
 * reader's error kind plus 1 (0: not a FIT error). */
typedef struct VTCParseDiagnostics {
    VTCError error;
    int32_t fit_error_kind;
    uint64_t offset;
    uint64_t expected;
    uint64_t actual;
} VTCParseDiagnostics;

/* Input limits of the core-parse calls; null means {1, 134217728, 250000}. Zero limits are
 * refused. */
typedef struct VTCParseLimits {
    uint8_t verify_crc;
    uint64_t max_file_bytes;
    uint64_t max_messages;
} VTCParseLimits;

/* Sample records: each version appends to the previous one. Units: s, m, m/s, degrees, bpm,
 * steps or rpm, W, kcal, degrees Celsius, Unix seconds. */
typedef struct VTCSampleV1 {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
} VTCSampleV1;

typedef struct VTCSampleV2 {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
    double calories;
    double clock_time;
} VTCSampleV2;

typedef struct VTCSampleV3 {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
    double calories;
    double clock_time;
    int32_t temperature;
    uint32_t reserved3;
} VTCSampleV3;

typedef struct VTCSampleV4 {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
    double calories;
    double clock_time;
    int32_t temperature;
    uint32_t reserved3;
    double vertical_oscillation;        /* cm */
    double ground_contact_time;         /* ms */
    double ground_contact_time_percent; /* % */
    double ground_contact_time_balance; /* % */
    double vertical_ratio;              /* % */
    double respiration_rate;            /* breaths/min */
    double step_speed_loss;
    int32_t form_power;
    int32_t air_power;
    double leg_spring_stiffness;
} VTCSampleV4;

typedef struct VTCSampleV5 {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
    double calories;
    double clock_time;
    int32_t temperature;
    uint32_t reserved3;
    double vertical_oscillation;
    double ground_contact_time;
    double ground_contact_time_percent;
    double ground_contact_time_balance;
    double vertical_ratio;
    double respiration_rate;
    double step_speed_loss;
    int32_t form_power;
    int32_t air_power;
    double leg_spring_stiffness;
    double stride_length; /* m */
} VTCSampleV5;

typedef struct VTCSampleV6 {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
    double calories;
    double clock_time;
    int32_t temperature;
    uint32_t reserved3;
    double vertical_oscillation;
    double ground_contact_time;
    double ground_contact_time_percent;
    double ground_contact_time_balance;
    double vertical_ratio;
    double respiration_rate;
    double step_speed_loss;
    int32_t form_power;
    int32_t air_power;
    double leg_spring_stiffness;
    double stride_length;
    int32_t footpod_power; /* W */
    uint32_t reserved6;
} VTCSampleV6;

/* Public form of one stored sample, used both ways by the series calls. The first 200 bytes
 * are a VTCSampleV6 (version 6, size 200, time = the sample's elapsed time). On output,
 * weather_text points into the handle and lives as long as the handle. */
typedef struct VTCSeriesSample {
    uint32_t version;
    uint32_t size;
    uint64_t fields;
    double time;
    double speed;
    double distance;
    double latitude;
    double longitude;
    double altitude;
    double elevation_gain;
    int32_t heart_rate;
    int32_t cadence;
    int32_t power;
    uint32_t reserved1;
    double calories;
    double clock_time;
    int32_t temperature;
    uint32_t reserved3;
    double vertical_oscillation;
    double ground_contact_time;
    double ground_contact_time_percent;
    double ground_contact_time_balance;
    double vertical_ratio;
    double respiration_rate;
    double step_speed_loss;
    int32_t form_power;
    int32_t air_power;
    double leg_spring_stiffness;
    double stride_length;
    int32_t footpod_power;
    uint32_t reserved6;
    uint32_t extra_flags; /* VTC_EXTRA_* */
    uint32_t reserved7;
    uint64_t resume_count;
    double unsmoothed_altitude;
    double ground_contact_time_start;
    int32_t weather_value_1;
    int32_t weather_value_2;
    const char* weather_text; /* not NUL-terminated */
    uint64_t weather_text_length;
} VTCSeriesSample;

/* One route point per stored sample with a valid position. */
typedef struct VTCRoutePoint {
    double elapsed; /* timeline seconds */
    double latitude;
    double longitude;
} VTCRoutePoint;

/* Row of the wall-time/timeline table. */
typedef struct VTCAltitudePointV2 {
    double wall_time; /* seconds since the start on the wall clock, pauses included */
    double elapsed;   /* timeline seconds */
    double altitude;  /* valid with VTC_ALTITUDE_VALID */
    uint32_t flags;
    uint32_t reserved;
    double distance; /* valid with VTC_DISTANCE_VALID */
} VTCAltitudePointV2;

typedef struct VTCAltitudePointV1 {
    double wall_time;
    double elapsed;
    double altitude;
    uint32_t flags; /* VTC_ALTITUDE_VALID only */
    uint32_t reserved;
} VTCAltitudePointV1;

typedef struct VTCBounds {
    double min_latitude;
    double max_latitude;
    double min_longitude;
    double max_longitude;
} VTCBounds;

typedef struct VTCCaloriePoint {
    double elapsed;  /* timeline seconds */
    double calories; /* cumulative kcal */
} VTCCaloriePoint;

typedef struct VTCStartupCorrection {
    double window;        /* timeline seconds from the first sample to the end of the ramp */
    double speed;         /* m/s reached */
    double ramp_duration; /* s, 2 <= ramp <= window */
} VTCStartupCorrection;

typedef struct VTCMotionCorrection {
    double start_elapsed;
    double end_elapsed;
    double start_speed;
    double end_speed;
    double ramp_duration; /* s, >= 2 */
} VTCMotionCorrection;

#ifdef __cplusplus
#define VTC_CORE_ASSERT static_assert
#else
#define VTC_CORE_ASSERT _Static_assert
#endif
VTC_CORE_ASSERT(sizeof(VTCError) == 268, "VTCError layout");
VTC_CORE_ASSERT(offsetof(VTCError, message) == 12, "VTCError layout");
VTC_CORE_ASSERT(sizeof(VTCParseDiagnostics) == 296, "VTCParseDiagnostics layout");
VTC_CORE_ASSERT(offsetof(VTCParseDiagnostics, fit_error_kind) == 268, "VTCParseDiagnostics");
VTC_CORE_ASSERT(offsetof(VTCParseDiagnostics, offset) == 272, "VTCParseDiagnostics layout");
VTC_CORE_ASSERT(offsetof(VTCParseDiagnostics, actual) == 288, "VTCParseDiagnostics layout");
VTC_CORE_ASSERT(sizeof(VTCParseLimits) == 24, "VTCParseLimits layout");
VTC_CORE_ASSERT(offsetof(VTCParseLimits, max_file_bytes) == 8, "VTCParseLimits layout");
VTC_CORE_ASSERT(offsetof(VTCParseLimits, max_messages) == 16, "VTCParseLimits layout");
VTC_CORE_ASSERT(sizeof(VTCSampleV1) == 88, "VTCSampleV1 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV1, heart_rate) == 72, "VTCSampleV1 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV1, power) == 80, "VTCSampleV1 layout");
VTC_CORE_ASSERT(sizeof(VTCSampleV2) == 104, "VTCSampleV2 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV2, clock_time) == 96, "VTCSampleV2 layout");
VTC_CORE_ASSERT(sizeof(VTCSampleV3) == 112, "VTCSampleV3 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV3, temperature) == 104, "VTCSampleV3 layout");
VTC_CORE_ASSERT(sizeof(VTCSampleV4) == 184, "VTCSampleV4 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV4, vertical_oscillation) == 112, "VTCSampleV4 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV4, form_power) == 168, "VTCSampleV4 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV4, leg_spring_stiffness) == 176, "VTCSampleV4 layout");
VTC_CORE_ASSERT(sizeof(VTCSampleV5) == 192, "VTCSampleV5 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV5, stride_length) == 184, "VTCSampleV5 layout");
VTC_CORE_ASSERT(sizeof(VTCSampleV6) == 200, "VTCSampleV6 layout");
VTC_CORE_ASSERT(offsetof(VTCSampleV6, footpod_power) == 192, "VTCSampleV6 layout");
VTC_CORE_ASSERT(sizeof(VTCSeriesSample) == 256, "VTCSeriesSample layout");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, extra_flags) == 200, "VTCSeriesSample layout");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, resume_count) == 208, "VTCSeriesSample layout");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, unsmoothed_altitude) == 216, "VTCSeriesSample");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, ground_contact_time_start) == 224, "VTCSeriesSample");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, weather_value_1) == 232, "VTCSeriesSample layout");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, weather_text) == 240, "VTCSeriesSample layout");
VTC_CORE_ASSERT(offsetof(VTCSeriesSample, weather_text_length) == 248, "VTCSeriesSample");
VTC_CORE_ASSERT(sizeof(VTCRoutePoint) == 24, "VTCRoutePoint layout");
VTC_CORE_ASSERT(sizeof(VTCAltitudePointV2) == 40, "VTCAltitudePointV2 layout");
VTC_CORE_ASSERT(offsetof(VTCAltitudePointV2, flags) == 24, "VTCAltitudePointV2 layout");
VTC_CORE_ASSERT(offsetof(VTCAltitudePointV2, distance) == 32, "VTCAltitudePointV2 layout");
VTC_CORE_ASSERT(sizeof(VTCAltitudePointV1) == 32, "VTCAltitudePointV1 layout");
VTC_CORE_ASSERT(offsetof(VTCAltitudePointV1, flags) == 24, "VTCAltitudePointV1 layout");
VTC_CORE_ASSERT(sizeof(VTCBounds) == 32, "VTCBounds layout");
VTC_CORE_ASSERT(sizeof(VTCCaloriePoint) == 16, "VTCCaloriePoint layout");
VTC_CORE_ASSERT(sizeof(VTCStartupCorrection) == 24, "VTCStartupCorrection layout");
VTC_CORE_ASSERT(sizeof(VTCMotionCorrection) == 40, "VTCMotionCorrection layout");
#undef VTC_CORE_ASSERT

/* Core parse: decode FIT bytes or a file with optional limits; detailed diagnostics. */
VTC_CORE_API VTCTelemetrySession* vtc_core_parse_bytes_v1(const uint8_t* data, uint64_t size,
                                                          const VTCParseLimits* limits,
                                                          VTCParseDiagnostics* diagnostics);
VTC_CORE_API VTCTelemetrySession* vtc_core_parse_file_v1(const char* utf8_path,
                                                         const VTCParseLimits* limits,
                                                         VTCParseDiagnostics* diagnostics);

/* FIT utilities. */
VTC_CORE_API uint16_t vtc_fit_crc_v1(const uint8_t* data, uint64_t size);
VTC_CORE_API bool vtc_fit_number_v1(const uint8_t* data, uint64_t size, uint8_t base_type,
                                    bool big_endian, double* out);
VTC_CORE_API double vtc_fit_scaled_value_v1(double raw, double scale, double offset);

/* Series: build, derive and query handles from public samples. */
VTC_CORE_API VTCTelemetrySession* vtc_series_create_v1(const VTCSeriesSample* samples,
                                                       uint64_t count,
                                                       const VTCCaloriePoint* calories,
                                                       uint64_t calorie_count, bool optional_step,
                                                       VTCError* error);
VTC_CORE_API VTCTelemetrySession*
vtc_series_correct_running_decelerations_v1(const VTCSeriesSample* samples, uint64_t count,
                                            VTCError* error);
VTC_CORE_API VTCTelemetrySession* vtc_series_smooth_altitude_v1(const VTCTelemetrySession* series,
                                                                VTCError* error);
VTC_CORE_API VTCTelemetrySession* vtc_series_trim_v1(const VTCTelemetrySession* series,
                                                     double start, double end, bool use_end,
                                                     VTCError* error);
VTC_CORE_API VTCTelemetrySession* vtc_series_with_utc_offset_v1(const VTCTelemetrySession* series,
                                                                int32_t offset_seconds,
                                                                bool present, VTCError* error);
VTC_CORE_API uint64_t vtc_series_sample_count_v1(const VTCTelemetrySession* series);
VTC_CORE_API bool vtc_series_copy_sample_v1(const VTCTelemetrySession* series, uint64_t index,
                                            VTCSeriesSample* out);
VTC_CORE_API bool vtc_series_sample_v1(const VTCTelemetrySession* series, double time,
                                       VTCSeriesSample* out);
VTC_CORE_API bool vtc_series_activity_start_v1(const VTCTelemetrySession* series, double* out);
VTC_CORE_API bool vtc_series_date_v1(const VTCTelemetrySession* series, double time, double* out);
VTC_CORE_API bool vtc_series_bounds_v1(const VTCTelemetrySession* series, VTCBounds* out);
VTC_CORE_API double vtc_series_duration_v1(const VTCTelemetrySession* series);
VTC_CORE_API bool vtc_series_equal_v1(const VTCTelemetrySession* a, const VTCTelemetrySession* b);
VTC_CORE_API bool vtc_series_startup_correction_v1(const VTCSeriesSample* samples, uint64_t count,
                                                   VTCStartupCorrection* out);
VTC_CORE_API uint64_t vtc_series_motion_corrections_v1(const VTCSeriesSample* samples,
                                                       uint64_t count, VTCMotionCorrection* out,
                                                       uint64_t capacity);

/* Sessions: created from a FIT path or bytes with the default limits. */
VTC_CORE_API VTCTelemetrySession* vtc_session_create_v1(const char* utf8_path, VTCError* error);
VTC_CORE_API VTCTelemetrySession* vtc_session_create_from_bytes_v1(const uint8_t* data,
                                                                   uint64_t size, VTCError* error);
VTC_CORE_API void vtc_session_retain_v1(VTCTelemetrySession* session);
VTC_CORE_API void vtc_session_release_v1(VTCTelemetrySession* session);

/* Interpolated sample at a timeline time clamped to [0, duration]. No allocation, no lock. */
VTC_CORE_API bool vtc_session_sample_v1(const VTCTelemetrySession* session, double time,
                                        VTCSampleV1* out, VTCError* error);
VTC_CORE_API bool vtc_session_sample_v2(const VTCTelemetrySession* session, double time,
                                        VTCSampleV2* out, VTCError* error);
VTC_CORE_API bool vtc_session_sample_v3(const VTCTelemetrySession* session, double time,
                                        VTCSampleV3* out, VTCError* error);
VTC_CORE_API bool vtc_session_sample_v4(const VTCTelemetrySession* session, double time,
                                        VTCSampleV4* out, VTCError* error);
VTC_CORE_API bool vtc_session_sample_v5(const VTCTelemetrySession* session, double time,
                                        VTCSampleV5* out, VTCError* error);
VTC_CORE_API bool vtc_session_sample_v6(const VTCTelemetrySession* session, double time,
                                        VTCSampleV6* out, VTCError* error);

VTC_CORE_API uint64_t vtc_session_available_fields_v1(const VTCTelemetrySession* session);
VTC_CORE_API double vtc_session_duration_v1(const VTCTelemetrySession* session);
VTC_CORE_API double vtc_session_wall_duration_v1(const VTCTelemetrySession* session);
VTC_CORE_API bool vtc_session_file_utc_offset_v1(const VTCTelemetrySession* session, int32_t* out);

/* Point copies: *count is always written once the handle and count are valid; a null buffer
 * or too small a capacity fails with code 1 (unless there are no points). */
VTC_CORE_API uint64_t vtc_session_route_point_count_v1(const VTCTelemetrySession* session);
VTC_CORE_API bool vtc_session_copy_route_points_v1(const VTCTelemetrySession* session,
                                                   VTCRoutePoint* out, uint64_t capacity,
                                                   uint64_t* count, VTCError* error);
VTC_CORE_API uint64_t vtc_session_altitude_point_count_v1(const VTCTelemetrySession* session);
VTC_CORE_API bool vtc_session_copy_altitude_points_v1(const VTCTelemetrySession* session,
                                                      VTCAltitudePointV1* out, uint64_t capacity,
                                                      uint64_t* count, VTCError* error);
VTC_CORE_API bool vtc_session_copy_altitude_points_v2(const VTCTelemetrySession* session,
                                                      VTCAltitudePointV2* out, uint64_t capacity,
                                                      uint64_t* count, VTCError* error);

#ifdef __cplusplus
}
#endif

#endif
