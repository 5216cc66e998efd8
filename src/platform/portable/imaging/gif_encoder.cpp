// The GIF encoder: file-level blocks ahead of the first frame, then each
// committed frame. A frame's commit only checks it and hands it to the
// encoder's worker thread, which fits its palette and diffuses it; the host
// waits only while two frames are outstanding. The worker hands the indices
// on to a coder thread, which compresses and writes them while the worker
// indexes the next frame. After the first frame only the rectangle that
// changed is drawn (see frame_delta.h), over the logical screen of the
// first frame's size. A file ends in the trailer from its first write on:
// each frame is appended after it with a trailer of its own and only then
// takes the old trailer's place, so a file whose host died, or whose disk
// filled, ends like a finished one with every frame written before. A frame shown for under two hundredths of a second
// (less than browsers honour) is held back and the next one takes its place
// and its time; a frame that draws nothing lengthens the one before instead.
// Errors are sticky: the first failure latches in the encoder, later frame
// commits and the encoder's commit report it.
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <optional>
#include <vector>

#include "bounded_worker.h"
#include "buffer_pool.h"
#include "file_stream.h"
#include "gif/frame_delta.h"
#include "gif/gif_blocks.h"
#include "gif/lzw.h"
#include "imaging_objects.h"
#include "open_recordings.h"
#include "pixel_source.h"

namespace hx {
namespace {

constexpr UINT kMaxGifSide = 65535;
// Frames handed to the worker and not yet indexed, the one being indexed included.
constexpr size_t kOutstandingFrames = 2;
// Indexed frames handed to the coder and not yet written.
constexpr size_t kOutstandingCodings = 2;
// Index buffers kept for reuse: a frame's three, for every frame the worker
// and the coder may hold at once.
constexpr size_t kSpareStreams = 3 * (kOutstandingCodings + 2);
// Leaves the frame before in place beneath the next one.
constexpr int kDisposalKeep = 1;
// The shortest delay browsers show as given, in hundredths of a second.
constexpr uint16_t kShortestDelay = 2;
constexpr uint32_t kLongestDelay = 65535;
// Where the delay lies in a frame's bytes, which begin with its graphic
// control block (21 F9 04, packed fields, then the delay).
constexpr uint64_t kDelayOffset = 4;
// Frames from one trial of every form of a frame to the next (see Encode).
constexpr size_t kFramesPerTrial = 8;
// A rectangle this small is cheap to code thrice: its every frame is a trial.
constexpr size_t kAlwaysTriedPixels = 65536;

// One committed frame on its way to the file: the pixels a converter was
// asked to index, still to be fitted and indexed.
struct FrameJob {
    IndexedPlan plan;
    uint16_t delay = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// One frame's indices on their way from the worker to the coder, which
// compresses and writes them while the worker indexes the next frame.
struct CodeJob {
    gif::CodedFrame coded;
    PooledBuffer streams[3];  // as joined, then most and least transparent
    const uint8_t* indices = nullptr;  // streams[0]'s
    int transparent = -1;
    bool trial = false;  // every form is coded and the smallest kept
    bool unchanged = false;  // the frame draws nothing: it lengthens the last one where it can
    uint16_t delay = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

class GifEncoder;
class GifFrame;

// Takes the metadata of one block owner, the encoder or a frame.
class MetadataWriter final : public ComObject<IWICMetadataQueryWriter> {
public:
    template <class Owner>
    explicit MetadataWriter(Owner* owner) : owner_(ComRef<IUnknown>::Retain(owner)), set_(Setter<Owner>) {}

    HRESULT STDMETHODCALLTYPE SetMetadataByName(LPCWSTR wzName, const PROPVARIANT* pvarValue) override {
        if (!wzName || !pvarValue) return E_INVALIDARG;
        return set_(owner_.get(), wzName, *pvarValue);
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICMetadataQueryWriter; }

private:
    template <class Owner>
    static HRESULT Setter(IUnknown* owner, LPCWSTR name, const PROPVARIANT& value) {
        return static_cast<Owner*>(owner)->SetMetadata(name, value);
    }

    ComRef<IUnknown> owner_;
    HRESULT (*set_)(IUnknown*, LPCWSTR, const PROPVARIANT&);
};

// Reads a VT_UI2 value, or says why not.
HRESULT ReadUi2(const PROPVARIANT& value, uint16_t* out) {
    if (value.vt != VT_UI2) return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
    *out = value.uiVal;
    return S_OK;
}

// Reads a VT_VECTOR | VT_UI1 value into out.
HRESULT ReadBytes(const PROPVARIANT& value, std::vector<uint8_t>* out) {
    if (value.vt != (VT_VECTOR | VT_UI1)) return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
    if (value.caub.cElems && !value.caub.pElems) return E_INVALIDARG;
    try {
        out->assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

class GifEncoder final : public ComObject<IWICBitmapEncoder> {
public:
    GifEncoder()
        : coder_(kOutstandingCodings, [this](CodeJob& job) { Code(job); }),
          worker_(kOutstandingFrames, [this](FrameJob& job) { Work(job); }) {
        spares_.reserve(kSpareStreams);
        // A frame's work must not hold up the host's next commit.
        coder_.RunAsBatch();
        worker_.RunAsBatch();
    }
    // An encoder let go without its commit stops after the frames under way.
    ~GifEncoder() override {
        worker_.Stop(false);
        coder_.Stop(false);
    }

    // IWICBitmapEncoder
    HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) override {
        if (stream_ || committed_) return WINCODEC_ERR_WRONGSTATE;
        if (!pIStream) return E_INVALIDARG;
        if (cacheOption != WICBitmapEncoderCacheInMemory && cacheOption != WICBitmapEncoderCacheTempFile &&
            cacheOption != WICBitmapEncoderNoCache)
            return E_INVALIDARG;
        stream_ = ComRef<IStream>::Retain(pIStream);
        file_ = dynamic_cast<FileStream*>(pIStream);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode,
                                             IPropertyBag2** ppIEncoderOptions) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) override {
        if (!ppIMetadataQueryWriter) return E_INVALIDARG;
        *ppIMetadataQueryWriter = nullptr;
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (committed_) return WINCODEC_ERR_WRONGSTATE;
        return Hand(new (std::nothrow) MetadataWriter(this), ppIMetadataQueryWriter);
    }

    // File-level blocks; they can change only until the first frame is committed.
    HRESULT SetMetadata(LPCWSTR name, const PROPVARIANT& value) {
        if (committed_ || framesHanded_) return WINCODEC_ERR_WRONGSTATE;
        if (std::wcscmp(name, L"/appext/Application") == 0) {
            std::vector<uint8_t> id;
            HRESULT hr = ReadBytes(value, &id);
            if (FAILED(hr)) return hr;
            if (id.size() != 11) return E_INVALIDARG;  // eight identifier bytes and three of authentication
            applicationId_ = std::move(id);
            return S_OK;
        }
        if (std::wcscmp(name, L"/appext/Data") == 0) {
            std::vector<uint8_t> data;
            HRESULT hr = ReadBytes(value, &data);
            if (FAILED(hr)) return hr;
            if (!gif::IsSubBlockSequence(data.data(), data.size())) return E_INVALIDARG;
            applicationData_ = std::move(data);
            return S_OK;
        }
        HRESULT hr = WINCODEC_ERR_PROPERTYNOTFOUND;
        if (std::wcscmp(name, L"/logscrdesc/Width") == 0) hr = ReadUi2(value, &screenWidth_);
        if (std::wcscmp(name, L"/logscrdesc/Height") == 0) hr = ReadUi2(value, &screenHeight_);
        if (SUCCEEDED(hr)) ReserveFrameBlocks();
        return hr;
    }

    // Hands a checked frame to the worker, waiting while it is busy with
    // enough of them (where its thread cannot start, the frame is encoded
    // here); reports an error latched by an earlier frame.
    HRESULT HandFrame(FrameJob& job) {
        HRESULT hr = Error();
        if (FAILED(hr)) return hr;
        if (committed_) return WINCODEC_ERR_WRONGSTATE;
        framesHanded_ = true;
        // A frame held back is replaced by this one, which is shown from
        // its time on.
        if (heldBack_) {
            const uint32_t both = uint32_t{job.delay} + heldBack_->delay;
            job.delay = static_cast<uint16_t>(std::min(both, kLongestDelay));
            heldBack_.reset();
        }
        if (job.delay < kShortestDelay) {
            heldBack_.emplace(std::move(job));
            return S_OK;
        }
        return worker_.Post(job) ? S_OK : Latch(WINCODEC_ERR_WRONGSTATE);
    }

    HRESULT Latch(HRESULT hr) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (SUCCEEDED(error_)) error_ = hr;
        return hr;
    }
    HRESULT Error() {
        std::lock_guard<std::mutex> lock(errorMutex_);
        return error_;
    }

    // First, so that it ends last, after the encoder's own buffers.
    OpenRecording openRecording_;
    GifFrame* openFrame_ = nullptr;  // the frame that may still commit; not owned

private:
    // On the worker thread: pixels to indices, handed to the coder.
    void Work(FrameJob& job) {
        if (FAILED(Error())) return;  // the file is already lost
        CodeJob coding;
        HRESULT hr = Index(job, &coding);
        if (SUCCEEDED(hr) && !coder_.Post(coding)) hr = WINCODEC_ERR_WRONGSTATE;
        if (FAILED(hr)) Latch(hr);
    }
    // On the coder's thread: indices to bytes in the file.
    void Code(CodeJob& job) {
        if (FAILED(Error())) return;
        const HRESULT hr = Compress(job);
        if (FAILED(hr)) Latch(hr);
        std::lock_guard<std::mutex> lock(sparesMutex_);
        for (PooledBuffer& stream : job.streams)
            if (stream && spares_.size() < kSpareStreams) spares_.push_back(std::move(stream));
    }
    // An index buffer of at least bytes: one the coder is done with, or a new one.
    PooledBuffer TakeSpare(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(sparesMutex_);
            for (size_t i = spares_.size(); i-- > 0;) {
                if (spares_[i].capacity() < bytes) continue;
                PooledBuffer spare = std::move(spares_[i]);
                spares_.erase(spares_.begin() + static_cast<ptrdiff_t>(i));
                return spare;
            }
        }
        return PooledBuffer::Acquire(bytes);
    }
    // Turns a frame's pixels into the indices of the rectangle it draws and
    // decides which forms are coded.
    HRESULT Index(FrameJob& job, CodeJob* coding);
    // Codes and writes one indexed frame, or lengthens the last one with it.
    HRESULT Compress(CodeJob& job);
    // Orders the global table from shared_: the transparent entry first,
    // then the first frame's colours, the most used first, so that frames
    // drawing a few common colours use low entries, whose codes start
    // narrower.
    void OrderGlobalTable(const uint8_t* firstFrame, size_t count);
    // Writes one frame's bytes (and, before the first, the file's own blocks)
    // in place of the trailer the frame before left, and hands them to the
    // file.
    HRESULT WriteFrame(std::vector<uint8_t>& frameBytes, uint16_t width, uint16_t height, uint16_t delay);
    // Adds delay to the last frame written, in its bytes in the file. S_FALSE
    // where that cannot be done (no frame yet, a stream that cannot be
    // rewritten, a sum over the longest delay): the file is then as it was.
    HRESULT LengthenLastFrame(uint16_t delay);
    // At the commit: a frame still held back lengthens the last one written;
    // a file without a frame gets it as its only one.
    HRESULT WriteHeldBack();
    // The host copies each frame it commits into a block of the screen's
    // size, which the worker lets go once it has indexed the frame: blocks
    // for the frames outstanding and the one being copied are set aside now,
    // their memory touched, so that no commit waits for fresh memory to
    // fault in.
    void ReserveFrameBlocks() const {
        if (screenWidth_ && screenHeight_)
            BufferPool::Instance().Reserve(size_t{screenWidth_} * screenHeight_ * 4, kOutstandingFrames + 1);
    }
    HRESULT WriteAll(const std::vector<uint8_t>& bytes) {
        if (bytes.size() > 0xFFFFFFFFu) return E_INVALIDARG;
        return stream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    }

    ComRef<IStream> stream_;
    FileStream* file_ = nullptr;  // stream_, when it is a file of this platform
    bool committed_ = false;
    bool framesHanded_ = false;
    std::mutex errorMutex_;
    HRESULT error_ = S_OK;
    std::vector<uint8_t> applicationId_;
    std::vector<uint8_t> applicationData_;
    uint16_t screenWidth_ = 0;
    uint16_t screenHeight_ = 0;

    // The worker's own; the host reads them only once the worker has stopped.
    // The global table is set by the first frame, before the coder reads it.
    bool firstIndexed_ = false;
    gif::FrameDelta delta_;
    gif::SharedPalette shared_;  // the global colour table, once the first frame has set it
    WICColor globalTable_[256] = {};  // shared_ as the file holds it
    uint8_t toGlobal_[256] = {};      // where each entry of shared_ lies in globalTable_
    size_t framesSinceTrial_ = 0;

    // The coder's own; the host reads them only once the coder has stopped.
    bool headerWritten_ = false;
    bool endsWithTrailer_ = false;
    size_t frames_ = 0;
    uint32_t lastDelay_ = 0;    // the last frame's delay as written
    uint64_t lastDelayAt_ = 0;  // and where it lies in a file that ends with the trailer
    gif::LzwEncoder lzw_;
    std::vector<uint8_t> frameBytes_;
    std::vector<uint8_t> lzwSpare_;  // another form's code stream
    size_t bestForm_ = 0;            // of the last trial: 0 as joined, then the other forms'

    // Index buffers going round between the coder and the worker, not
    // through the process's pool, whose lock the host's commits take too.
    std::mutex sparesMutex_;
    std::vector<PooledBuffer> spares_;

    // The host's, by its commits: the frame waiting to be replaced.
    std::optional<FrameJob> heldBack_;

    // Last: they stop before anything they work on goes, the worker, which
    // hands frames to the coder, first.
    BoundedWorker<CodeJob> coder_;
    BoundedWorker<FrameJob> worker_;

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapEncoder; }
};

class GifFrame final : public ComObject<IWICBitmapFrameEncode> {
public:
    explicit GifFrame(GifEncoder* encoder) : encoder_(ComRef<GifEncoder>::Retain(encoder)) {
        encoder->openFrame_ = this;
    }
    ~GifFrame() override {
        if (encoder_->openFrame_ == this) encoder_->openFrame_ = nullptr;
    }

    // IWICBitmapFrameEncode
    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2*) override {
        if (!Current() || initialized_) return WINCODEC_ERR_WRONGSTATE;
        initialized_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) override {
        if (!ppIMetadataQueryWriter) return E_INVALIDARG;
        *ppIMetadataQueryWriter = nullptr;
        if (!Current() || !initialized_) return WINCODEC_ERR_WRONGSTATE;
        return Hand(new (std::nothrow) MetadataWriter(this), ppIMetadataQueryWriter);
    }

    HRESULT SetMetadata(LPCWSTR name, const PROPVARIANT& value) {
        if (!Current()) return WINCODEC_ERR_WRONGSTATE;
        if (std::wcscmp(name, L"/grctlext/Delay") == 0) return ReadUi2(value, &delay_);
        if (std::wcscmp(name, L"/imgdesc/Width") == 0) return ReadDeclared(value, &declaredWidth_);
        if (std::wcscmp(name, L"/imgdesc/Height") == 0) return ReadDeclared(value, &declaredHeight_);
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapFrameEncode; }

private:
    // A frame can be worked on until it commits or a newer frame is created.
    bool Current() const { return encoder_->openFrame_ == this; }

    // A declared image size, which must match the pixels written.
    struct Declared {
        bool set = false;
        uint16_t value = 0;
    };
    static HRESULT ReadDeclared(const PROPVARIANT& value, Declared* out) {
        HRESULT hr = ReadUi2(value, &out->value);
        if (SUCCEEDED(hr)) out->set = true;
        return hr;
    }
    static bool Matches(const Declared& declared, UINT actual) { return !declared.set || declared.value == actual; }

    ComRef<GifEncoder> encoder_;
    bool initialized_ = false;
    bool written_ = false;
    uint16_t delay_ = 0;
    Declared declaredWidth_;
    Declared declaredHeight_;
    UINT width_ = 0;
    UINT height_ = 0;
    FrameJob job_;
};

HRESULT GifFrame::WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) {
    if (!Current() || !initialized_ || written_) return WINCODEC_ERR_WRONGSTATE;
    if (!pIBitmapSource) return E_INVALIDARG;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    HRESULT hr = pIBitmapSource->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = pIBitmapSource->GetPixelFormat(&format);
    if (FAILED(hr)) return encoder_->Latch(hr);
    if (prc && (prc->X != 0 || prc->Y != 0 || static_cast<UINT>(prc->Width) != width ||
                static_cast<UINT>(prc->Height) != height))
        return E_INVALIDARG;  // frames are written whole
    // A GIF image has 16-bit sides: a larger frame cannot be stored.
    if (width == 0 || height == 0 || width > kMaxGifSide || height > kMaxGifSide)
        return encoder_->Latch(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    if (format != GUID_WICPixelFormat8bppIndexed) return encoder_->Latch(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);

    // The frames come from a converter of this platform whose palette is
    // still to be fitted to its own pixels: both are left to the worker, and
    // only a reference is kept here. Indices from any other source are not
    // taken.
    if (!IndexedPlanOf(pIBitmapSource, &job_.plan)) return encoder_->Latch(WINCODEC_ERR_UNSUPPORTEDOPERATION);
    width_ = width;
    height_ = height;
    written_ = true;
    return S_OK;
}

HRESULT GifFrame::Commit() {
    if (!Current() || !initialized_) return WINCODEC_ERR_WRONGSTATE;
    encoder_->openFrame_ = nullptr;  // done, whatever happens below
    if (!written_) return encoder_->Latch(WINCODEC_ERR_WRONGSTATE);  // a frame without pixels
    if (!Matches(declaredWidth_, width_) || !Matches(declaredHeight_, height_))
        return encoder_->Latch(E_INVALIDARG);  // the descriptor must describe the pixels
    job_.delay = delay_;
    job_.width = static_cast<uint16_t>(width_);
    job_.height = static_cast<uint16_t>(height_);
    const HRESULT hr = encoder_->HandFrame(job_);
    job_ = FrameJob();  // a frame that was not handed over lets its pixels go now
    return hr;
}

HRESULT GifEncoder::Index(FrameJob& job, CodeJob* coding) {
    gif::CodedFrame& coded = coding->coded;
    coded.width = job.width;
    coded.height = job.height;
    coding->delay = job.delay;
    coding->width = job.width;
    coding->height = job.height;
    try {
        const size_t pixels = static_cast<size_t>(job.width) * job.height;
        for (PooledBuffer& stream : coding->streams) {
            stream = TakeSpare(pixels);
            if (!stream) return E_OUTOFMEMORY;
        }
        const PixelView& view = job.plan.pixels;
        gif::OtherForms others;
        others.mostTransparent = coding->streams[1].data();
        others.leastTransparent = coding->streams[2].data();
        delta_.Code(view.data, view.stride, job.width, job.height, job.plan.colours, &coded,
                    coding->streams[0].data(), shared_.colours ? &shared_ : nullptr, &others);
        coding->unchanged = !coded.changed;
        // The first frame's palette, with room for the transparent entry,
        // becomes the file's global table, which later frames whose
        // colours it holds use instead of a table of their own.
        if (!firstIndexed_ && coded.transparentIndex < 0 && coded.colours < 256) {
            std::copy(coded.palette, coded.palette + coded.colours, shared_.palette);
            shared_.palette[coded.colours] = 0;
            shared_.colours = coded.colours + 1;
            coded.shared = true;
            OrderGlobalTable(coding->streams[0].data(), pixels);
        }
        coding->transparent = coded.transparentIndex;
        coding->indices = coding->streams[0].data();
    } catch (const std::bad_alloc&) {
        delta_.Forget();
        return E_OUTOFMEMORY;
    }
    firstIndexed_ = true;
    // Which form codes smallest changes slowly: every form is tried on a
    // small rectangle, and on a large one every few frames, the last trial's
    // winner coded alone between.
    const size_t count = coded.width * coded.height;
    coding->trial = coded.hasOtherForms && (framesSinceTrial_ == 0 || count <= kAlwaysTriedPixels);
    if (coded.hasOtherForms) framesSinceTrial_ = (framesSinceTrial_ + 1) % kFramesPerTrial;
    return S_OK;
}

HRESULT GifEncoder::Compress(CodeJob& job) {
    if (job.unchanged) {
        const HRESULT lengthened = LengthenLastFrame(job.delay);
        if (lengthened != S_FALSE) return lengthened;
    }
    const gif::CodedFrame& coded = job.coded;
    int transparent = job.transparent;
    // The smallest power-of-two table that holds the palette.
    const int tableBits = gif::ColourTableBits(coded.shared ? shared_.colours : coded.colours);
    // Codes begin one bit wider than the largest index the frame uses needs,
    // which a frame using the low entries of a large table gains from.
    const auto minCodeSize = [](const uint8_t* stream, size_t n) {
        const uint8_t largest = n ? *std::max_element(stream, stream + n) : 0;
        int bits = 2;
        while (bits < 8 && (1u << bits) <= largest) ++bits;
        return bits;
    };
    const size_t count = coded.width * coded.height;
    const bool trial = job.trial;
    const size_t onlyForm = coded.hasOtherForms ? bestForm_ : 0;
    uint8_t* streams[] = {job.streams[0].data(), job.streams[1].data(), job.streams[2].data()};
    if (coded.shared) {
        // In the global table's order (the indices are streams[0] then).
        for (size_t form = 0; form < 3; ++form)
            if (trial || form == onlyForm)
                for (size_t i = 0; i < count; ++i) streams[form][i] = toGlobal_[streams[form][i]];
        if (transparent >= 0) transparent = toGlobal_[transparent];
    }
    const uint8_t* forms[] = {job.indices, streams[1], streams[2]};
    std::vector<uint8_t>& out = frameBytes_;
    try {
        out.clear();
        gif::AppendGraphicControlExtension(out, job.delay, kDisposalKeep, transparent);
        // The rectangle's sides are at most the frame's, which fit 16 bits.
        gif::AppendImageDescriptor(out, static_cast<uint16_t>(coded.left), static_cast<uint16_t>(coded.top),
                                   static_cast<uint16_t>(coded.width), static_cast<uint16_t>(coded.height),
                                   coded.shared ? -1 : tableBits, false);
        if (!coded.shared) gif::AppendColourTable(out, coded.palette, coded.colours, size_t{2} << tableBits);
        const auto code = [&](size_t form, std::vector<uint8_t>* to) {
            lzw_.Code(minCodeSize(forms[form], count), forms[form], count, to);
        };
        if (!trial) {
            code(onlyForm, &out);
        } else {
            const size_t codedAt = out.size();
            code(0, &out);
            bestForm_ = 0;
            for (size_t form = 1; form < 3; ++form) {
                lzwSpare_.clear();
                code(form, &lzwSpare_);
                if (lzwSpare_.size() < out.size() - codedAt) {
                    out.resize(codedAt);
                    out.insert(out.end(), lzwSpare_.begin(), lzwSpare_.end());
                    bestForm_ = form;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return WriteFrame(out, job.width, job.height, job.delay);
}

void GifEncoder::OrderGlobalTable(const uint8_t* firstFrame, size_t count) {
    size_t uses[256] = {};
    for (size_t i = 0; i < count; ++i) ++uses[firstFrame[i]];
    const size_t transparent = shared_.colours - 1;
    uses[transparent] = SIZE_MAX;
    uint8_t order[256];
    for (size_t i = 0; i < shared_.colours; ++i) order[i] = static_cast<uint8_t>(i);
    std::stable_sort(order, order + shared_.colours, [&](uint8_t a, uint8_t b) { return uses[a] > uses[b]; });
    for (size_t i = 0; i < shared_.colours; ++i) {
        globalTable_[i] = shared_.palette[order[i]];
        toGlobal_[order[i]] = static_cast<uint8_t>(i);
    }
}

HRESULT GifEncoder::WriteFrame(std::vector<uint8_t>& frameBytes, uint16_t width, uint16_t height, uint16_t delay) {
    HRESULT hr = S_OK;
    if (!headerWritten_) {
        // A file that can be rewritten ends in the trailer from here on.
        const bool trailer = file_ && file_->Rewritable();
        std::vector<uint8_t> head;
        try {
            gif::AppendHeader(head);
            const int globalBits = shared_.colours ? gif::ColourTableBits(shared_.colours) : -1;
            gif::AppendLogicalScreenDescriptor(head, screenWidth_ ? screenWidth_ : width,
                                               screenHeight_ ? screenHeight_ : height, globalBits);
            if (shared_.colours)
                gif::AppendColourTable(head, globalTable_, shared_.colours, size_t{2} << globalBits);
            if (!applicationId_.empty()) {
                static const uint8_t kNoData[] = {0};
                const bool hasData = !applicationData_.empty();
                gif::AppendApplicationExtension(head, applicationId_.data(), applicationId_.size(),
                                                hasData ? applicationData_.data() : kNoData,
                                                hasData ? applicationData_.size() : 1);
            }
            if (trailer) gif::AppendTrailer(head);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hr = WriteAll(head);
        if (SUCCEEDED(hr)) hr = stream_->Commit(0);
        if (FAILED(hr)) return hr;
        headerWritten_ = true;
        endsWithTrailer_ = trailer;
    }
    if (endsWithTrailer_) {
        try {
            gif::AppendTrailer(frameBytes);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        const uint64_t start = file_->Written() - 1;  // where the trailer is
        hr = file_->ReplaceLastByte(frameBytes.data(), frameBytes.size());
        lastDelayAt_ = start + kDelayOffset;
    } else {
        hr = WriteAll(frameBytes);
        if (SUCCEEDED(hr)) hr = stream_->Commit(0);
    }
    if (FAILED(hr)) return hr;
    lastDelay_ = delay;
    ++frames_;
    return S_OK;
}

HRESULT GifEncoder::LengthenLastFrame(uint16_t delay) {
    if (frames_ == 0 || !endsWithTrailer_) return S_FALSE;
    const uint32_t lengthened = lastDelay_ + delay;
    if (lengthened > kLongestDelay) return S_FALSE;
    // Two bytes in one write: the frame shows either delay, never a mix.
    const uint8_t bytes[2] = {static_cast<uint8_t>(lengthened & 0xFF), static_cast<uint8_t>(lengthened >> 8)};
    const HRESULT hr = file_->Overwrite(lastDelayAt_, bytes, sizeof bytes);
    if (FAILED(hr)) return hr;
    lastDelay_ = lengthened;
    return S_OK;
}

HRESULT GifEncoder::WriteHeldBack() {
    if (!heldBack_) return S_OK;
    FrameJob held = std::move(*heldBack_);
    heldBack_.reset();
    if (frames_ == 0) {
        CodeJob coding;
        const HRESULT hr = Index(held, &coding);
        return FAILED(hr) ? hr : Compress(coding);
    }
    // Where the last frame cannot be lengthened, the held frame's under two
    // hundredths are left out.
    const HRESULT hr = LengthenLastFrame(held.delay);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT GifEncoder::CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) {
    if (ppIEncoderOptions) *ppIEncoderOptions = nullptr;  // no options to offer
    if (!ppIFrameEncode) return E_INVALIDARG;
    *ppIFrameEncode = nullptr;
    if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
    if (committed_) return WINCODEC_ERR_WRONGSTATE;
    return Hand(new (std::nothrow) GifFrame(this), ppIFrameEncode);
}

HRESULT GifEncoder::Commit() {
    if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
    if (committed_) return WINCODEC_ERR_WRONGSTATE;
    committed_ = true;
    openFrame_ = nullptr;
    // Every frame handed over reaches the file first.
    worker_.Stop(true);
    coder_.Stop(true);
    HRESULT hr = Error();
    if (SUCCEEDED(hr)) hr = WriteHeldBack();
    if (SUCCEEDED(hr) && frames_ == 0) hr = WINCODEC_ERR_CODECNOFRAMES;
    if (SUCCEEDED(hr) && !endsWithTrailer_) {
        std::vector<uint8_t> tail;
        try {
            gif::AppendTrailer(tail);
            hr = WriteAll(tail);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    // The file is closed here so that closing errors count too.
    HRESULT closed = S_OK;
    if (file_)
        closed = file_->Close();
    else
        closed = stream_->Commit(0);
    if (SUCCEEDED(hr) && FAILED(closed)) hr = closed;
    if (FAILED(hr)) Latch(hr);
    return hr;
}

}  // namespace

HRESULT CreateGifEncoder(IWICBitmapEncoder** encoder) {
    if (!encoder) return E_INVALIDARG;
    *encoder = nullptr;
    try {
        // The worker's queue allocates as it is made.
        return Hand(new (std::nothrow) GifEncoder(), encoder);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace hx
