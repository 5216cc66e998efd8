// The places of converted pictures: more of them while the encoder warms
// up, no more than allowed, and gone again once it is over.
#include <gtest/gtest.h>

#include <vector>

#include "blocking_caller.h"
#include "media/converted_pictures.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace hx::media {
namespace {

constexpr int kWidth = 64, kHeight = 48;

// Takes places without giving any back.
std::vector<int> TakeMany(ConvertedPictures& pictures, int count) {
    std::vector<int> places;
    for (int i = 0; i < count; ++i) places.push_back(pictures.Take(-1, true));
    return places;
}

TEST(ConvertedPictures, TheWarmUpMakesThePlacesAllowedAndThenWaits) {
    ConvertedPictures pictures;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight, 100, 2), 0);
    EXPECT_EQ(pictures.Made(), ConvertedPictures::kSteady);
    std::vector<int> places = TakeMany(pictures, ConvertedPictures::kSteady + 2);
    EXPECT_EQ(pictures.Made(), ConvertedPictures::kSteady + 2);
    for (int place : places) {
        AVFrame* picture = pictures.Picture(place);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, kWidth);
        EXPECT_EQ(picture->height, kHeight);
        // Every place is memory of its own.
        for (int other : places) {
            if (other == place) continue;
            EXPECT_NE(picture->data[0], pictures.Picture(other)->data[0]);
        }
    }
    // The budget is spent: the next picture waits for the encoder.
    int next = -1;
    {
        test::Caller waiting([&] { next = pictures.Take(-1, true); });
        EXPECT_TRUE(waiting.Blocks());
        pictures.Give(places[1]);
        EXPECT_TRUE(waiting.Returns());
    }
    EXPECT_EQ(next, places[1]);
    EXPECT_EQ(pictures.MostMade(), ConvertedPictures::kSteady + 2);
}

TEST(ConvertedPictures, AfterTheWarmUpNoPlaceIsMadeAndTheExtraOnesGoOnceFree) {
    ConvertedPictures pictures;
    constexpr int kWarmUp = 8;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight, kWarmUp, ConvertedPictures::kMostExtra), 0);
    // The encoder takes nothing during the warm-up: every picture gets a
    // place of its own.
    std::vector<int> places = TakeMany(pictures, kWarmUp);
    EXPECT_EQ(pictures.Made(), kWarmUp);
    // Past the warm-up, a picture waits for a place even within the budget.
    int next = -1;
    {
        test::Caller waiting([&] { next = pictures.Take(-1, true); });
        EXPECT_TRUE(waiting.Blocks());
        pictures.Give(places[0]);
        EXPECT_TRUE(waiting.Returns());
    }
    EXPECT_EQ(next, places[0]);
    EXPECT_EQ(pictures.Made(), kWarmUp);
    // The encoder catches up: the extra places go as the next pictures
    // find more than one free, down to the steady ones.
    for (size_t i = 1; i < places.size(); ++i) pictures.Give(places[i]);
    pictures.Give(next);
    for (int i = 0; i < 3; ++i) pictures.Give(pictures.Take(-1, true));
    EXPECT_EQ(pictures.Made(), ConvertedPictures::kSteady);
    EXPECT_EQ(pictures.MostMade(), kWarmUp);
}

TEST(ConvertedPictures, AnEncoderStillBehindAfterTwiceTheWarmUpKeepsOnlyTheSteadyPlaces) {
    ConvertedPictures pictures;
    constexpr int kWarmUp = 6;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight, kWarmUp, ConvertedPictures::kMostExtra), 0);
    std::vector<int> places = TakeMany(pictures, kWarmUp);
    // The encoder takes one picture for each the host commits, never
    // catching up: within twice the warm-up every place is used again.
    for (int i = 0; i < kWarmUp; ++i) {
        pictures.Give(places[static_cast<size_t>(i)]);
        places.push_back(pictures.Take(-1, true));
    }
    EXPECT_EQ(pictures.Made(), kWarmUp);
    // Past that, a picture that finds only an extra place free lets it go
    // and waits for the next one given back, once: one place fewer a
    // picture, not a wait for every extra place at once.
    const int extra[] = {places[kWarmUp + 3], places[kWarmUp + 4], places[kWarmUp + 5]};
    int next = -1;
    {
        test::Caller waiting([&] { next = pictures.Take(-1, true); });
        EXPECT_TRUE(waiting.Blocks());
        pictures.Give(extra[0]);
        EXPECT_TRUE(test::Eventually([&] { return pictures.Made() == kWarmUp - 1; }));
        EXPECT_FALSE(waiting.returned());
        pictures.Give(extra[1]);
        EXPECT_TRUE(waiting.Returns());
    }
    EXPECT_EQ(next, extra[1]);
    EXPECT_EQ(pictures.Made(), kWarmUp - 1);
    // The next picture does the same with the next extra place.
    pictures.Give(extra[2]);
    {
        test::Caller waiting([&] { next = pictures.Take(-1, true); });
        EXPECT_TRUE(test::Eventually([&] { return pictures.Made() == kWarmUp - 2; }));
        EXPECT_FALSE(waiting.returned());
        pictures.Give(places[kWarmUp]);
        EXPECT_TRUE(waiting.Returns());
    }
    EXPECT_EQ(next, places[kWarmUp]);
    EXPECT_EQ(pictures.Made(), kWarmUp - 2);
}

TEST(ConvertedPictures, APictureAheadOfItsTimeGetsNoPlaceMadeAndLetsTheExtraOnesGo) {
    ConvertedPictures pictures;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight, 100, ConvertedPictures::kMostExtra), 0);
    std::vector<int> places = TakeMany(pictures, ConvertedPictures::kSteady + 3);
    // Within the warm-up and the budget, a host running ahead still waits.
    int next = -1;
    {
        test::Caller waiting([&] { next = pictures.Take(-1, false); });
        EXPECT_TRUE(waiting.Blocks());
        // An extra place given back goes instead of serving it.
        pictures.Give(places[ConvertedPictures::kSteady]);
        EXPECT_TRUE(waiting.Blocks());
        EXPECT_EQ(pictures.Made(), ConvertedPictures::kSteady + 2);
        pictures.Give(places[0]);
        EXPECT_TRUE(waiting.Returns());
    }
    EXPECT_EQ(next, places[0]);
    EXPECT_EQ(pictures.MostMade(), ConvertedPictures::kSteady + 3);
}

TEST(ConvertedPictures, ThePlaceToKeepIsTakenOnlyWhenNoOtherIsFree) {
    ConvertedPictures pictures;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight, 0, 0), 0);
    std::vector<int> places = TakeMany(pictures, ConvertedPictures::kSteady);
    pictures.Give(places[0]);
    pictures.Give(places[1]);
    // The longest free is the one to keep: the other free one is taken.
    EXPECT_EQ(pictures.Take(places[0], true), places[1]);
    EXPECT_EQ(pictures.Take(places[0], true), places[0]);
}

}  // namespace
}  // namespace hx::media
