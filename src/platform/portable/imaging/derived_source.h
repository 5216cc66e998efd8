// A source that yields another source's pixels transformed: it answers for
// its size and format once it has been initialised over that source.
#pragma once

#include "com_object.h"
#include "imaging.h"

namespace hx {

template <class Interface>
class DerivedSource : public ComObject<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override {
        if (!puiWidth || !puiHeight) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *puiWidth = width_;
        *puiHeight = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
        if (!pPixelFormat) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *pPixelFormat = format_;
        return S_OK;
    }

protected:
    ComRef<IWICBitmapSource> source_;  // null until initialised
    UINT width_ = 0;
    UINT height_ = 0;
    WICPixelFormatGUID format_{};  // of the pixels this source yields
};

}  // namespace hx
