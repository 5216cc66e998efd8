// A factory per test, and small helpers to hold what it makes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "com_object.h"
#include "imaging.h"

namespace hx::test {

// Gives each test an imaging factory of its own, made in SetUp before the test body runs, and a
// helper that wraps RGBA bytes in a bitmap.
class ImagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(factory.Put())),
                  S_OK);
    }

    // Takes rows without padding: the stride is width * 4, so rgba has to hold width * height * 4
    // bytes.
    ComRef<IWICBitmap> Bitmap(UINT width, UINT height, std::vector<uint8_t>& rgba) {
        ComRef<IWICBitmap> bitmap;
        EXPECT_EQ(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppRGBA, width * 4,
                                                  static_cast<UINT>(rgba.size()), rgba.data(), bitmap.Put()),
                  S_OK);
        return bitmap;
    }

    ComRef<IWICImagingFactory> factory;
};

}  // namespace hx::test
