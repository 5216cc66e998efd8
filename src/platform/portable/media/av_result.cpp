/*
 * Turns FFmpeg's negative error codes into a readable failure report and into an HRESULT; the two
 * functions share no state and work independently.
 */
#include "av_result.h"

#include <cerrno>

#include "muxer.h"
#include "reporting/failure_log.h"

extern "C" {
#include <libavutil/error.h>
}

namespace hx::media {

void ReportOpenFailure(const Muxer* muxer, const char* what, int averror) {
    // Without a muxer there is no path to report under.
    if (!muxer || !log::FailuresReported()) return;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    // Writes a generic text even for a code it doesn't know, so the result needs no check.
    av_strerror(averror, reason, sizeof reason);
    log::Failure(muxer->path().c_str(), what, reason);
}

HRESULT ResultFromAvError(int averror) {
    // Positive returns, such as byte counts, also count as success.
    if (averror >= 0) return S_OK;
    switch (averror) {
        case AVERROR(ENOENT):
            return ERROR_PATH_NOT_FOUND_RESULT;
        case AVERROR(ENOTDIR):
        case AVERROR(EISDIR):
        case AVERROR(EINVAL):
        case AVERROR(ENAMETOOLONG):
            return E_INVALIDARG;
        case AVERROR(EACCES):
        case AVERROR(EPERM):
        case AVERROR(EROFS):
            return E_ACCESSDENIED;
        case AVERROR(ENOSPC):
        case AVERROR(EDQUOT):
        case AVERROR(EFBIG):
            return ERROR_DISK_FULL_RESULT;
        case AVERROR(EIO):
            return ERROR_WRITE_FAULT_RESULT;
        case AVERROR(ENOMEM):
            return E_OUTOFMEMORY;
        // FFmpeg's own codes land here too, AVERROR_EOF included, as does AVERROR(EAGAIN): a drain
        // loop must handle those two before mapping.
        default:
            return E_FAIL;
    }
}

}  // namespace hx::media
