// The state the fake's calls share, guarded by one mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_objects.h"

namespace fake::detail {

class FakeWriter;
class FakeFactory;

struct CallFault {
    std::string prefix;
    Fault fault;
    int occurrence;
    int seen;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::string> processLog;
    int operations = 0;
    int failAt = 0;
    Fault failAtFault = Fault::Fails;
    std::vector<CallFault> callFaults;
    std::map<std::string, int> live;
    UINT stridePadding = 0;
    bool writerIgnoresCallback = false;
    int startupDelayMs = 0;
    std::vector<FakeWriter*> writers;  // alive, oldest first; no references held
    FakeFactory* lastFactory = nullptr;
    ULONG storeAddRefResult = 0;
    WriterRecord writerRecord;
    bool hasWriter = false;
};

State& Shared();

}  // namespace fake::detail
