// A recording fake of the platform the recorders run on. It
// answers the same free functions and interfaces as the portable stand-in,
// logs every call with its arguments, can make a chosen call fail or hand
// back no object, counts the objects it has alive, and lets a test deliver
// the writer's end of finalization from a thread of its own.
//
// Link it in place of the stand-in. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "imaging.h"
#include "media_foundation.h"

namespace fake {

// How an injected fault shows: the call returns E_FAIL and no object, or
// S_OK and no object (for calls that hand objects or pointers back; the
// others fail).
enum class Fault { Fails, YieldsNoObject };

// One attribute as it was set: the key's name and its value, written as
// "u32:<decimal>", "u64:<decimal>", a GUID's name, or "unknown".
struct Attribute {
    std::string key;
    std::string value;
    bool operator==(const Attribute& o) const { return key == o.key && value == o.value; }
};
std::string U32(uint32_t value);
std::string U64(uint64_t value);
std::string NameOf(const GUID& guid);

struct StreamRecord {
    std::vector<Attribute> outputType;
    std::vector<Attribute> inputType;  // empty until SetInputMediaType
};

struct SampleRecord {
    DWORD stream = 0;
    bool accepted = false;        // the writer knew the stream
    bool hasTime = false;
    LONGLONG time = 0;
    DWORD bufferCount = 0;
    DWORD maxLength = 0;           // of the first buffer
    std::vector<uint8_t> bytes;    // current length of the first buffer
};

struct WriterRecord {
    std::wstring path;
    bool hadByteStream = false;
    bool holdsCallback = false;
    std::vector<StreamRecord> streams;
    std::vector<SampleRecord> samples;
    int beginWritingCalls = 0;
    int finalizeCalls = 0;
};

// Clears the log, the records, the injected faults and the settings. Objects
// still alive stay counted.
void Reset();
// Clears the log only: records, faults and settings stay.
void ClearLog();

// Every call the recorders made since Reset, in order: free functions by
// name, e.g. "MFCreateMemoryBuffer(24)", methods after the kind of their
// object, e.g. "mediaBuffer.SetCurrentLength(24)". Releases appear with the
// count left, e.g. "sample.Release()=0"; AddRef and QueryInterface are not
// logged, nor what the fake's objects do to each other.
std::vector<std::string> Log();
// The log entries that start with prefix.
std::vector<std::string> LogOf(const std::string& prefix);
// The same since the process started: Reset does not clear it.
std::vector<std::string> ProcessLogOf(const std::string& prefix);

// Counted operations (every logged call except releases) since Reset.
int OperationCount();
// Makes the nth counted operation from Reset on (1-based) fail.
void FailOperation(int n, Fault fault);
// Makes the occurrence-th call (1-based) whose log entry starts with prefix fail.
void FailCall(const std::string& prefix, Fault fault, int occurrence = 1);

// Bytes added to every converted bitmap's row stride (filled with 0xEE).
void SetStridePadding(UINT bytes);
// The writer does not take the callback from its attributes.
void SetWriterIgnoresCallback(bool ignores);
// Time the platform start-up spends in MFStartup, to widen start-up races.
void SetStartupDelayMs(int milliseconds);

// Objects of the fake alive now, all kinds or one: "attributes",
// "mediaType", "mediaBuffer", "sample", "sinkWriter", "imagingFactory",
// "memoryBitmap", "convertedBitmap", "formatConverter", "bitmapLock", and
// of the GIF path "palette", "flipRotator", "stream", "encoder",
// "frameEncode", "metadataWriter".
int LiveObjects();
int LiveObjects(const std::string& kind);

// The last writer created since Reset (an empty record when there is none).
WriterRecord LastWriter();
bool HasWriter();
// The callback interface the last writer alive holds (no reference is
// added), or null; and what the first AddRef an attribute store made on a
// stored interface returned.
IMFSinkWriterCallback* WriterCallback();
ULONG StoreAddRefResult();
// References held now on the last writer alive and the last imaging factory.
ULONG WriterRefs();
ULONG FactoryRefs();

// Like the platform at the end of finalization: on a new thread, keeps the
// most recent writer alive that was asked to finalize and still holds a
// callback, calls OnFinalize(status) on its callback, then drops
// the writer's references to the callback and its own to the writer. Joins
// the thread and returns its id. Does nothing (returns a default id) when no
// writer holds a callback.
std::thread::id DriveFinalize(HRESULT status);

}  // namespace fake
