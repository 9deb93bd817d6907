#include "platform/chime.h"

namespace quillmere::platform {
namespace {

// Stand-in until the player lands.
class SilentChime final : public Chime {
public:
    void play() override {}
};

} // namespace

std::unique_ptr<Chime> make_chime()
{
    return std::make_unique<SilentChime>();
}

} // namespace quillmere::platform
