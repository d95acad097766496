#include "Result.h"

#include "PitchName.h"

namespace corviso {

std::string Candidate::name(bool flats) const {
    if (root < 0) return "N";
    return std::string(PitchName(static_cast<float>(root), flats)) + type;
}

}  // namespace corviso
