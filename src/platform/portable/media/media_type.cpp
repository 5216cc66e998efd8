/*
 * Makes media types that are plain attribute stores: WithAttributes supplies the behaviour, and
 * the class here only names the interfaces it answers to.
 */
#include "attribute_store.h"

namespace hx::media {
namespace {

class MediaType final : public WithAttributes<IMFMediaType> {
protected:
    bool Answers(REFIID riid) const override { return riid == IID_IMFMediaType || riid == IID_IMFAttributes; }
};

}  // namespace
}  // namespace hx::media

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    return hx::Hand(new (std::nothrow) hx::media::MediaType(), ppMFType);
}
