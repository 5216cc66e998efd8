// Two first creations at the same moment start the platform once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "recorder_harness.h"

using namespace sinkwriter_test;

TEST(SinkWriterRecorderStartup, RacingFirstCreationsStartThePlatformOnce) {
    ASSERT_TRUE(fake::ProcessLogOf("MFStartup").empty()) << "must run in a process of its own";
    fake::Reset();
    fake::SetStartupDelayMs(100);  // the first start-up is still running when the second arrives

    std::atomic<int> ready{0};
    Recording* recordings[2] = {nullptr, nullptr};
    auto create = [&](int i) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        recordings[i] = new Recording(i == 0 ? Codec::H264 : Codec::HEVC);
    };
    std::thread first(create, 0), second(create, 1);
    first.join();
    second.join();

    EXPECT_EQ(fake::ProcessLogOf("CoInitializeEx").size(), 1u);
    EXPECT_EQ(fake::ProcessLogOf("MFStartup").size(), 1u);
    EXPECT_EQ(fake::ProcessLogOf("MFTRegisterLocalByCLSID").size(), 1u);
    // Neither recorder went on before the start-up was complete.
    const std::vector<std::string> log = fake::Log();
    size_t registered = log.size(), firstFactory = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("MFTRegisterLocalByCLSID", 0) == 0) registered = i;
        if (log[i].rfind("CoCreateInstance", 0) == 0 && firstFactory == log.size()) firstFactory = i;
    }
    EXPECT_LT(registered, firstFactory);

    for (Recording* r : recordings) {
        r->Finish();
        EXPECT_EQ(r->completion->Calls(), 1);
        delete r;
    }
    EXPECT_EQ(fake::LiveObjects(), 0);
}
