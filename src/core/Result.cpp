#include "Result.h"

#include "PitchName.h"

namespace corviso {

std::string Candidate::name(bool flats) const {
    if (root < 0) return "N";
    return pitchName(root, flats) + type;
}

}  // namespace corviso
