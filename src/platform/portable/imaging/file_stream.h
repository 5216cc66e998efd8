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

    // Whether bytes already written can be changed: only a regular file's can.
    bool Rewritable() const { return output_.regular(); }
    // Puts bytes in place of the file's last byte, so that whenever the
    // writing stops (the process killed, the disk full) the file holds
    // either its old bytes whole or the new ones whole, and ends in the last
    // of either: the rest of them is appended first, the last of them
    // before the others, then the first replaces the old last byte in one
    // one-byte write. What a failed step leaves after the old bytes is cut
    // off again. Everything written before is handed to the file first.
    HRESULT ReplaceLastByte(const uint8_t* bytes, size_t count);
    // Writes count bytes over bytes already in the file at offset, leaving
    // its length alone; a write of two bytes or fewer is one write.
    HRESULT Overwrite(uint64_t offset, const uint8_t* bytes, size_t count);
    // Bytes handed to the file so far: where the next write lands.
    uint64_t Written() const { return flushed_ + pending_.size(); }

protected:
    bool Answers(REFIID riid) const override {
        return riid == IID_ISequentialStream || riid == IID_IStream || riid == IID_IWICStream;
    }

private:
    HRESULT Flush();
    // Latches the failure of a write, as Flush does.
    HRESULT Failed(int err);

    OutputFile output_;
    uint64_t flushed_ = 0;  // bytes handed to the file
    bool closed_ = false;
    HRESULT error_ = S_OK;
    std::vector<uint8_t> pending_;
};

}  // namespace hx
