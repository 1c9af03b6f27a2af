// Writes the realistic FIT activities used by the tests, with the official FIT SDK encoder.
// Run from this folder: npm install && node make_fixtures.mjs
// The output is deterministic (seeded noise, fixed times), so a rerun gives identical files.

import { Encoder, Profile } from "@garmin/fitsdk";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));
const FIT_EPOCH_UNIX = 631065600;
const M = Profile.MesgNum;

const fitTime = (isoUtc) => Math.round(Date.parse(isoUtc) / 1000) - FIT_EPOCH_UNIX;
const semicircles = (deg) => Math.round(deg * 2 ** 31 / 180);

// Small seeded generator (mulberry32) so every run produces the same bytes.
function rng(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// Position on a closed loop of the given length (metres) around a centre point.
function loopPosition(center, lengthM, distanceM) {
    const radius = lengthM / (2 * Math.PI);
    const angle = (distanceM / lengthM) * 2 * Math.PI;
    const dNorth = radius * Math.sin(angle);
    const dEast = radius * Math.cos(angle) - radius;
    const lat = center.lat + dNorth / 111320;
    const lon = center.lon + dEast / (111320 * Math.cos(center.lat * Math.PI / 180));
    return [semicircles(lat), semicircles(lon)];
}

function writeFile(name, build) {
    const summary = {};
    const bytes = build(summary);
    writeFileSync(join(here, name), bytes);
    console.log(`${name}: ${bytes.length} bytes ${JSON.stringify(summary)}`);
}

function lapFrom(points, lapStartTime, endTime, elapsed, timer, kcalPerKm, trigger) {
    const distance = points.at(-1).distance - points[0].distance;
    const hr = points.map((p) => p.heartRate);
    const avgHr = hr.reduce((a, b) => a + b, 0) / hr.length;
    return {
        timestamp: endTime,
        event: "lap",
        eventType: "stop",
        startTime: lapStartTime,
        totalElapsedTime: elapsed,
        totalTimerTime: timer,
        totalDistance: distance,
        totalCalories: Math.round(distance / 1000 * kcalPerKm * avgHr / 150),
        avgHeartRate: Math.round(avgHr),
        maxHeartRate: Math.max(...hr),
        lapTrigger: trigger,
    };
}

// (a) One hour of running at 1 Hz in Berlin with a two-minute timer pause, auto laps every
// kilometre, running dynamics and a Stryd Connect IQ power field.
function run1h(summary) {
    const enc = devFieldsEncoder("run");
    const start = fitTime("2024-05-18T05:30:00Z");
    const utcOffset = 7200;
    const pauseAt = 1800;
    const resumeAt = 1920;
    const endAt = 3720;
    const rand = rng(20240518);
    const center = { lat: 52.5145, lon: 13.3501 };

    enc.onMesg(M.FILE_ID, {
        type: "activity", manufacturer: "garmin", product: 4315, serialNumber: 3412345678,
        timeCreated: start,
    });
    enc.onMesg(M.DEVICE_INFO, {
        timestamp: start, deviceIndex: 0, manufacturer: "garmin", product: 4315,
        serialNumber: 3412345678, softwareVersion: 19.18, sourceType: "local",
    });
    enc.onMesg(M.DEVICE_INFO, {
        timestamp: start, deviceIndex: 1, deviceType: 120, manufacturer: "garmin", product: 3596,
        serialNumber: 1234567, softwareVersion: 2.2, sourceType: "antplus", antDeviceNumber: 40215,
    });
    enc.onMesg(M.DEVICE_INFO, {
        timestamp: start, deviceIndex: 2, deviceType: 124, manufacturer: "stryd", product: 1,
        serialNumber: 7654321, softwareVersion: 1.52, sourceType: "antplus", antDeviceNumber: 31337,
    });
    writeDevHeader(enc, "run");
    enc.onMesg(M.EVENT, { timestamp: start, event: "timer", eventType: "start", eventGroup: 0 });

    let distance = 0;
    const points = [];
    let recordCount = 0;
    const laps = [];
    let lapStart = { t: 0, index: 0, timer: 0 };
    let timerSeconds = 0;
    let nextLapKm = 1000;

    for (let t = 0; t <= endAt; ++t) {
        if (t > pauseAt && t < resumeAt) {
            continue;
        }
        if (t === resumeAt) {
            enc.onMesg(M.EVENT, { timestamp: start + t, event: "timer", eventType: "start", eventGroup: 0 });
        }
        const moving = t !== 0 && t !== resumeAt;
        const speed = 3.2 + 0.25 * Math.sin(t / 410) + 0.08 * (rand() - 0.5);
        if (moving) {
            distance += speed;
            ++timerSeconds;
        }
        const [lat, lon] = loopPosition(center, 2900, distance);
        const heartRate = Math.round(142 + 14 * Math.min(1, t / 900) + 5 * Math.sin(t / 300) + 2 * (rand() - 0.5));
        const stride = 87 + 2 * Math.sin(t / 500) + (rand() - 0.5);
        const stepLengthMm = speed / (stride * 2 / 60) * 1000;
        const power = Math.round(255 + 35 * (speed - 3.2) / 0.25 + 6 * (rand() - 0.5));
        const record = {
            timestamp: start + t,
            positionLat: lat,
            positionLong: lon,
            distance,
            enhancedSpeed: moving ? speed : 0,
            enhancedAltitude: 34 + 4 * Math.sin(distance / 460) + 0.3 * rand(),
            heartRate,
            cadence: Math.floor(stride),
            fractionalCadence: stride - Math.floor(stride),
            power,
            verticalOscillation: 84 + 6 * Math.sin(t / 700) + 2 * rand(),
            stanceTimePercent: 33.2 + 1.5 * rand(),
            stanceTime: 246 + 10 * Math.sin(t / 350) + 4 * rand(),
            verticalRatio: 7.4 + 0.6 * rand(),
            stanceTimeBalance: 49.6 + 0.8 * rand(),
            stepLength: stepLengthMm,
            enhancedRespirationRate: 38 + 6 * Math.min(1, t / 1200) + rand(),
            temperature: Math.round(17 + t / 1800),
            developerFields: {
                run_air_power: Math.round(4 + 2 * rand()),
                run_form_power: Math.round(68 + 4 * rand()),
                run_lss: Math.round((10.4 + 0.4 * rand()) * 100) / 100,
                run_power: power + Math.round(8 * (rand() - 0.5)) - 15,
            },
        };
        enc.onMesg(M.RECORD, record);
        ++recordCount;
        points.push({ t, distance, heartRate });

        const endOfLap = distance >= nextLapKm || t === endAt;
        if (t === pauseAt) {
            enc.onMesg(M.EVENT, { timestamp: start + t, event: "timer", eventType: "stopAll", eventGroup: 0 });
        }
        if (endOfLap) {
            const lapPoints = points.slice(lapStart.index);
            const lap = lapFrom(lapPoints, start + lapStart.t, start + t, t - lapStart.t,
                timerSeconds - lapStart.timer, 68, t === endAt ? "sessionEnd" : "distance");
            laps.push(lap);
            enc.onMesg(M.LAP, { ...lap, messageIndex: laps.length - 1 });
            lapStart = { t, index: points.length - 1, timer: timerSeconds };
            nextLapKm += 1000;
        }
    }
    enc.onMesg(M.EVENT, { timestamp: start + endAt, event: "timer", eventType: "stopAll", eventGroup: 0 });

    const calories = laps.reduce((a, l) => a + l.totalCalories, 0);
    enc.onMesg(M.SESSION, {
        timestamp: start + endAt, event: "session", eventType: "stop", startTime: start,
        sport: "running", subSport: "generic", totalElapsedTime: endAt, totalTimerTime: timerSeconds,
        totalDistance: distance, totalCalories: calories, firstLapIndex: 0, numLaps: laps.length,
        trigger: "activityEnd", messageIndex: 0,
    });
    enc.onMesg(M.ACTIVITY, {
        timestamp: start + endAt, totalTimerTime: timerSeconds, numSessions: 1, type: "manual",
        event: "activity", eventType: "stop", localTimestamp: start + endAt + utcOffset,
    });

    Object.assign(summary, {
        startFit: start, records: recordCount, laps: laps.length, lapCalories: laps.map((l) => l.totalCalories),
        calories, elapsed: endAt, timer: timerSeconds, distance: Math.round(distance * 100) / 100,
        pause: [start + pauseAt, start + resumeAt], utcOffset,
    });
    return enc.close();
}

// (b) A 40-minute road ride at 1 Hz near Boulder with power, cycling cadence and four
// ten-minute manual laps; speed and altitude in the older 16-bit fields, as many bike
// computers still write them.
function ride40min(summary) {
    const enc = new Encoder();
    const start = fitTime("2024-07-06T14:00:00Z");
    const utcOffset = -21600;
    const endAt = 2400;
    const rand = rng(20240706);
    const center = { lat: 40.0150, lon: -105.2705 };

    enc.onMesg(M.FILE_ID, {
        type: "activity", manufacturer: "garmin", product: 4062, serialNumber: 3398765432,
        timeCreated: start,
    });
    enc.onMesg(M.DEVICE_INFO, {
        timestamp: start, deviceIndex: 0, manufacturer: "garmin", product: 4062,
        serialNumber: 3398765432, softwareVersion: 26.19, sourceType: "local",
    });
    enc.onMesg(M.DEVICE_INFO, {
        timestamp: start, deviceIndex: 1, deviceType: 11, manufacturer: "garmin", product: 3575,
        serialNumber: 2233445, softwareVersion: 4.3, sourceType: "antplus", antDeviceNumber: 51020,
    });
    enc.onMesg(M.EVENT, { timestamp: start, event: "timer", eventType: "start", eventGroup: 0 });

    let distance = 0;
    const points = [];
    const laps = [];
    let lapStart = { t: 0, index: 0 };
    for (let t = 0; t <= endAt; ++t) {
        const climbing = Math.sin(distance / 1800);
        const speed = t === 0 ? 0 : 8.6 - 2.2 * climbing + 0.3 * (rand() - 0.5);
        distance += speed;
        const [lat, lon] = loopPosition(center, 10400, distance);
        const cadence = t === 0 ? 0 : Math.round(88 - 6 * climbing + 3 * (rand() - 0.5));
        const power = t === 0 ? 0 : Math.round(205 + 60 * climbing + 25 * (rand() - 0.5));
        const heartRate = Math.round(128 + 20 * Math.min(1, t / 600) + 8 * climbing + 2 * (rand() - 0.5));
        enc.onMesg(M.RECORD, {
            timestamp: start + t,
            positionLat: lat,
            positionLong: lon,
            distance,
            speed,
            altitude: 1655 + 40 * (1 - Math.cos(distance / 1800)),
            heartRate,
            cadence,
            power,
            temperature: 27,
        });
        points.push({ t, distance, heartRate });
        if (t > 0 && t % 600 === 0) {
            const lap = lapFrom(points.slice(lapStart.index), start + lapStart.t, start + t, t - lapStart.t,
                t - lapStart.t, 28, t === endAt ? "sessionEnd" : "manual");
            laps.push(lap);
            enc.onMesg(M.LAP, { ...lap, messageIndex: laps.length - 1 });
            lapStart = { t, index: points.length - 1 };
        }
    }
    enc.onMesg(M.EVENT, { timestamp: start + endAt, event: "timer", eventType: "stopAll", eventGroup: 0 });
    const calories = laps.reduce((a, l) => a + l.totalCalories, 0);
    enc.onMesg(M.SESSION, {
        timestamp: start + endAt, event: "session", eventType: "stop", startTime: start,
        sport: "cycling", subSport: "road", totalElapsedTime: endAt, totalTimerTime: endAt,
        totalDistance: distance, totalCalories: calories, firstLapIndex: 0, numLaps: laps.length,
        trigger: "activityEnd", messageIndex: 0,
    });
    enc.onMesg(M.ACTIVITY, {
        timestamp: start + endAt, totalTimerTime: endAt, numSessions: 1, type: "manual",
        event: "activity", eventType: "stop", localTimestamp: start + endAt + utcOffset,
    });
    Object.assign(summary, {
        startFit: start, records: endAt + 1, laps: laps.length, lapCalories: laps.map((l) => l.totalCalories),
        calories, elapsed: endAt, distance: Math.round(distance * 100) / 100, utcOffset,
    });
    return enc.close();
}

// (c) A ten-minute walk in Bengaluru whose only time zone is in device_settings (UTC+5:30),
// with no activity message, and a Stryd power field registered by manufacturer id.
function walk10minTz(summary) {
    const enc = devFieldsEncoder("walk");
    const start = fitTime("2024-11-02T01:15:00Z");
    const endAt = 600;
    const rand = rng(20241102);
    const center = { lat: 12.9763, lon: 77.5929 };

    enc.onMesg(M.FILE_ID, {
        type: "activity", manufacturer: "garmin", product: 4257, serialNumber: 3456789012,
        timeCreated: start,
    });
    enc.onMesg(M.DEVICE_SETTINGS, {
        activeTimeZone: 0, utcOffset: 19800, timeOffset: [19800, 0], timeMode: ["hour24", "hour24"],
        timeZoneOffset: [5.5, 0],
    });
    enc.onMesg(M.DEVICE_INFO, {
        timestamp: start, deviceIndex: 0, manufacturer: "garmin", product: 4257,
        serialNumber: 3456789012, softwareVersion: 20.26, sourceType: "local",
    });
    writeDevHeader(enc, "walk");
    enc.onMesg(M.EVENT, { timestamp: start, event: "timer", eventType: "start", eventGroup: 0 });

    let distance = 0;
    const points = [];
    for (let t = 0; t <= endAt; ++t) {
        const speed = t === 0 ? 0 : 1.45 + 0.1 * (rand() - 0.5);
        distance += speed;
        const [lat, lon] = loopPosition(center, 1200, distance);
        const heartRate = Math.round(92 + 10 * Math.min(1, t / 240) + 2 * (rand() - 0.5));
        enc.onMesg(M.RECORD, {
            timestamp: start + t,
            positionLat: lat,
            positionLong: lon,
            distance,
            enhancedSpeed: speed,
            enhancedAltitude: 915 + 2 * Math.sin(distance / 190),
            heartRate,
            cadence: t === 0 ? 0 : Math.round(56 + 2 * (rand() - 0.5)),
            developerFields: { walk_power: t === 0 ? 0 : Math.round(118 + 10 * (rand() - 0.5)) },
        });
        points.push({ t, distance, heartRate });
    }
    enc.onMesg(M.EVENT, { timestamp: start + endAt, event: "timer", eventType: "stopAll", eventGroup: 0 });
    const lap = lapFrom(points, start, start + endAt, endAt, endAt, 55, "sessionEnd");
    enc.onMesg(M.LAP, { ...lap, messageIndex: 0 });
    enc.onMesg(M.SESSION, {
        timestamp: start + endAt, event: "session", eventType: "stop", startTime: start,
        sport: "walking", subSport: "generic", totalElapsedTime: endAt, totalTimerTime: endAt,
        totalDistance: distance, totalCalories: lap.totalCalories, firstLapIndex: 0, numLaps: 1,
        trigger: "activityEnd", messageIndex: 0,
    });
    Object.assign(summary, {
        startFit: start, records: endAt + 1, laps: 1, calories: lap.totalCalories, elapsed: endAt,
        distance: Math.round(distance * 100) / 100, utcOffset: 19800,
    });
    return enc.close();
}

// Developer data of the two running-power sources.
// "run": the Stryd Connect IQ data field, known by its application id (no manufacturer id).
// "walk": a Stryd pod recorded natively, known by manufacturer id 95 (stryd).
const STRYD_APP_ID = [0x18, 0xfb, 0x2c, 0xf0, 0x1a, 0x4b, 0x43, 0x0d, 0xad, 0x66, 0x98, 0x8c, 0x84, 0x74, 0x21, 0xf4];

const devData = {
    run: {
        id: { developerDataIndex: 0, applicationId: STRYD_APP_ID, applicationVersion: 158 },
        fields: {
            run_power: { fieldDefinitionNumber: 0, fitBaseTypeId: 132, fieldName: "Power", units: "Watts", nativeMesgNum: 20, nativeFieldNum: 7 },
            run_form_power: { fieldDefinitionNumber: 4, fitBaseTypeId: 132, fieldName: "Form Power", units: "Watts" },
            run_lss: { fieldDefinitionNumber: 5, fitBaseTypeId: 136, fieldName: "Leg Spring Stiffness", units: "KN/m" },
            run_air_power: { fieldDefinitionNumber: 6, fitBaseTypeId: 132, fieldName: "Air Power", units: "Watts" },
        },
    },
    walk: {
        id: { developerDataIndex: 0, manufacturerId: "stryd", applicationVersion: 1 },
        fields: {
            walk_power: { fieldDefinitionNumber: 0, fitBaseTypeId: 132, fieldName: "Power", units: "Watts", nativeMesgNum: 20, nativeFieldNum: 7 },
        },
    },
};

function devFieldsEncoder(which) {
    const { id, fields } = devData[which];
    const fieldDescriptions = {};
    for (const [key, f] of Object.entries(fields)) {
        fieldDescriptions[key] = { developerDataIdMesg: id, fieldDescriptionMesg: { developerDataIndex: id.developerDataIndex, ...f } };
    }
    return new Encoder({ fieldDescriptions });
}

function writeDevHeader(enc, which) {
    const { id, fields } = devData[which];
    enc.onMesg(M.DEVELOPER_DATA_ID, id);
    for (const f of Object.values(fields)) {
        enc.onMesg(M.FIELD_DESCRIPTION, { developerDataIndex: id.developerDataIndex, ...f });
    }
}

writeFile("run_1h.fit", run1h);
writeFile("ride_40min.fit", ride40min);
writeFile("walk_10min_tz.fit", walk10minTz);
