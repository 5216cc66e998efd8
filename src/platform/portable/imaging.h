// The imaging component of the portable platform: factory, bitmaps, format
// converter, flip-rotator, palette, file stream, GIF encoder and metadata
// writers, with the names and call shapes the recorders use.
#pragma once

#include "com.h"

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
using WICColor = uint32_t;  // 0xAARRGGBB
using WICInProcPointer = BYTE*;

// The fields are signed, unlike the UINT sizes the sources report, so mixing the two needs care in
// comparisons and casts.
struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

enum WICBitmapCreateCacheOption { WICBitmapNoCache = 0, WICBitmapCacheOnDemand = 1, WICBitmapCacheOnLoad = 2 };
// None and Solid share the value 0: code receiving one cannot tell it from the other, and a switch
// cannot have a case for both.
enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0, WICBitmapDitherTypeSolid = 0, WICBitmapDitherTypeErrorDiffusion = 8 };
enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0, WICBitmapPaletteTypeMedianCut = 1, WICBitmapPaletteTypeFixedHalftone216 = 7 };
// The flips are separate bits, so both together are 0x18. An OR of these enumerators is an int in
// C++ and must be cast back before it is passed as options.
enum WICBitmapTransformOptions { WICBitmapTransformRotate0 = 0, WICBitmapTransformFlipHorizontal = 0x8, WICBitmapTransformFlipVertical = 0x10 };
// Lock takes its flags as a DWORD, so read and write together (0x3) can be passed without a cast.
enum WICBitmapLockFlags { WICBitmapLockRead = 0x1, WICBitmapLockWrite = 0x2 };
enum WICBitmapEncoderCacheOption { WICBitmapEncoderCacheInMemory = 0, WICBitmapEncoderCacheTempFile = 1, WICBitmapEncoderNoCache = 2 };

#define GENERIC_WRITE 0x40000000u
// This has the top bit set, hence the unsigned suffix; the two access bits can be ORed.
#define GENERIC_READ 0x80000000u

// Results of the imaging component.
#define WINCODEC_ERR_WRONGSTATE ((HRESULT)0x88982F04L)
// Each code in this group has its top bit set, so as a signed 32-bit HRESULT it is negative, which
// is what marks a failure.
#define WINCODEC_ERR_VALUEOUTOFRANGE ((HRESULT)0x88982F05L)
#define WINCODEC_ERR_NOTINITIALIZED ((HRESULT)0x88982F0CL)
#define WINCODEC_ERR_ALREADYLOCKED ((HRESULT)0x88982F0DL)
#define WINCODEC_ERR_PROPERTYNOTFOUND ((HRESULT)0x88982F40L)
#define WINCODEC_ERR_COMPONENTNOTFOUND ((HRESULT)0x88982F50L)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT ((HRESULT)0x88982F80L)
#define WINCODEC_ERR_UNSUPPORTEDOPERATION ((HRESULT)0x88982F81L)
#define WINCODEC_ERR_PALETTEUNAVAILABLE ((HRESULT)0x88982F45L)
#define WINCODEC_ERR_CODECNOFRAMES ((HRESULT)0x88982F70L)
#define WINCODEC_ERR_UNSUPPORTEDVERSION ((HRESULT)0x88982F0BL)
#define WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE ((HRESULT)0x88982F8EL)
#define WINCODEC_ERR_STREAMWRITE ((HRESULT)0x88982F8AL)
#define WINCODEC_ERR_IMAGESIZEOUTOFRANGE ((HRESULT)0x88982F8DL)

// The second number tells the ids within this group apart: 1 to 6 name classes, the container and
// pixel formats, 16 to 28 the interfaces. A new id needs an unused number, or two ids would
// compare equal.
inline constexpr CLSID CLSID_WICImagingFactory = HxGuid(1, 1);
inline constexpr CLSID CLSID_WICImagingFactory2 = HxGuid(1, 2);
inline constexpr GUID GUID_ContainerFormatGif = HxGuid(1, 3);
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppRGBA = HxGuid(1, 4);
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppBGRA = HxGuid(1, 5);
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat8bppIndexed = HxGuid(1, 6);

inline constexpr IID IID_IWICImagingFactory = HxGuid(1, 16);
inline constexpr IID IID_IWICBitmapSource = HxGuid(1, 17);
inline constexpr IID IID_IWICBitmap = HxGuid(1, 18);
inline constexpr IID IID_IWICBitmapLock = HxGuid(1, 19);
inline constexpr IID IID_IWICFormatConverter = HxGuid(1, 20);
inline constexpr IID IID_IWICBitmapFlipRotator = HxGuid(1, 21);
inline constexpr IID IID_IWICPalette = HxGuid(1, 22);
inline constexpr IID IID_ISequentialStream = HxGuid(1, 23);
inline constexpr IID IID_IStream = HxGuid(1, 24);
inline constexpr IID IID_IWICStream = HxGuid(1, 25);
inline constexpr IID IID_IWICBitmapEncoder = HxGuid(1, 26);
inline constexpr IID IID_IWICBitmapFrameEncode = HxGuid(1, 27);
inline constexpr IID IID_IWICMetadataQueryWriter = HxGuid(1, 28);

// Only declared, so pointers to it can be passed along but no method can be called through them
// here.
struct IPropertyBag2;  // encoder options: none are ever passed

// Palette and bitmap source refer to each other; the struct keyword in the first parameter below
// declares the source ahead of its definition.
struct IWICPalette : IUnknown {
    // Fits colorCount colours to the image; with fAddTransparentColor one of
    // them is a fully transparent entry (the last).
    virtual HRESULT STDMETHODCALLTYPE InitializeFromBitmap(struct IWICBitmapSource* pISurface, UINT colorCount,
                                                           BOOL fAddTransparentColor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorCount(UINT* pcCount) = 0;
    // Ask for the count first to size the array, then pass that capacity as colorCount; the last
    // parameter reports how many entries were written.
    virtual HRESULT STDMETHODCALLTYPE GetColors(UINT colorCount, WICColor* pColors, UINT* pcActualColors) = 0;
};

// The common face of bitmaps, converters and flip-rotators. As each of the latter two takes a
// source and is one, they can be chained, for instance bitmap to flip-rotator to converter, and
// the end of the chain given to a frame encoder.
struct IWICBitmapSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
    // The format decides the bytes per pixel and so the smallest row a caller must provide: 10
    // pixels take 40 bytes in the 32-bit formats and 10 when indexed.
    virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
    // Indexed sources copy their palette into pIPalette.
    virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) = 0;
    // Copies the rectangle (null: the whole image), rows cbStride apart.
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                                 BYTE* pbBuffer) = 0;
};

// There is no unlock method: access ends when this object is released, so hold a reference while
// the pixels are in use and release it before locking for a conflicting purpose.
struct IWICBitmapLock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
    // Step from row to row by this value; rows may be padded, so width times bytes per pixel need
    // not match it.
    virtual HRESULT STDMETHODCALLTYPE GetStride(UINT* pcbStride) = 0;
    // The pointer belongs to the lock and must not be used after the lock is released.
    virtual HRESULT STDMETHODCALLTYPE GetDataPointer(UINT* pcbBufferSize, WICInProcPointer* ppbData) = 0;
};

// Of the sources here only this one gives direct access to its pixels; the others are read by
// copying.
struct IWICBitmap : IWICBitmapSource {
    virtual HRESULT STDMETHODCALLTYPE Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) = 0;
};

struct IWICFormatConverter : IWICBitmapSource {
    // Palette, dither and alpha threshold matter when the target is indexed. A palette fitted by
    // the caller goes with WICBitmapPaletteTypeCustom.
    virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                                                 WICBitmapDitherType dither, IWICPalette* pIPalette,
                                                 double alphaThresholdPercent,
                                                 WICBitmapPaletteType paletteTranslate) = 0;
};

struct IWICBitmapFlipRotator : IWICBitmapSource {
    virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, WICBitmapTransformOptions options) = 0;
};

struct ISequentialStream : IUnknown {
    // Writes all cb bytes or fails; *pcbWritten (may be null) gets the count.
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

// The encoder takes this type rather than its base, so an IWICStream can be passed to it directly.
struct IStream : ISequentialStream {
    // Flushes what was written to the file.
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
};

struct IWICStream : IStream {
    // Opens the file behind the stream, so it comes before the stream is handed to an encoder. The
    // access argument takes the GENERIC_ bits above.
    virtual HRESULT STDMETHODCALLTYPE InitializeFromFilename(LPCWSTR wzFileName, DWORD dwDesiredAccess) = 0;
};

struct IWICMetadataQueryWriter : IUnknown {
    // The value's type tag has to suit the named item as well as its content: a number stored
    // under another integer type can be refused.
    virtual HRESULT STDMETHODCALLTYPE SetMetadataByName(LPCWSTR wzName, const PROPVARIANT* pvarValue) = 0;
};

// One image of the file. Initialize comes first, then metadata and pixels, and Commit closes the
// frame before the encoder itself is committed.
struct IWICBitmapFrameEncode : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* pIEncoderOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Reaches metadata of this frame alone, such as its delay and disposal; what concerns the
    // whole animation, such as looping, goes through the encoder's own writer.
    virtual HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) = 0;
};

// Used in a fixed order: Initialize with an open stream, then for each image CreateNewFrame and
// that frame's own Commit, and last Commit here to complete the file.
struct IWICBitmapEncoder : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode,
                                                     IPropertyBag2** ppIEncoderOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) = 0;
};

// Where every other object starts. By the COM rule each object handed back carries a reference
// that the caller must release.
struct IWICImagingFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                                    IWICBitmapEncoder** ppIEncoder) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** ppIPalette) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** ppIBitmapFlipRotator) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** ppIWICStream) = 0;
    // Accepts a source of any kind, so the end of a conversion chain can be turned into a bitmap
    // whose pixels can be locked.
    virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource,
                                                             WICBitmapCreateCacheOption option,
                                                             IWICBitmap** ppIBitmap) = 0;
    // Copies the pixels: the caller's buffer is free when this returns.
    virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight,
                                                             REFWICPixelFormatGUID pixelFormat, UINT cbStride,
                                                             UINT cbBufferSize, BYTE* pbBuffer,
                                                             IWICBitmap** ppIBitmap) = 0;
};
