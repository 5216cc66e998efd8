// A write-only stream over a file. Errors are sticky: the first failed write
// latches and every later call reports it.
#pragma once

#include <vector>

#include "com_object.h"
#include "imaging.h"
#include "output_file.h"

namespace hx {

class FileStream final : public ComObject<IWICStream> {
public:
    ~FileStream() override;

    // IWICStream
    HRESULT STDMETHODCALLTYPE InitializeFromFilename(LPCWSTR wzFileName, DWORD dwDesiredAccess) override;
    // IStream: Write buffers; Commit hands everything written so far to the
    // operating system.
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;

    // Commits and closes the file; S_OK only when every byte reached it and it
    // closed without error.
    HRESULT Close();

    // Whether written bytes can be taken back: only a regular file's can.
    bool CanTakeBack() const { return output_.regular(); }
    // Takes back the last count bytes written, so that the next write lands
    // where they began.
    HRESULT TakeBack(ULONG count);

protected:
    bool Answers(REFIID riid) const override {
        return riid == IID_ISequentialStream || riid == IID_IStream || riid == IID_IWICStream;
    }

private:
    HRESULT Flush();

    OutputFile output_;
    uint64_t flushed_ = 0;  // bytes handed to the file
    bool closed_ = false;
    HRESULT error_ = S_OK;
    std::vector<uint8_t> pending_;
};

}  // namespace hx
