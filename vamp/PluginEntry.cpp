// The library's entry point: hosts find the two plugins through vampGetPluginDescriptor, the only symbol
// corviso.so exports.
#include <vamp-sdk/PluginAdapter.h>

#include "ChordsPlugin.h"
#include "PcpPlugin.h"

static Vamp::PluginAdapter<corvisovamp::ChordsPlugin> chordsAdapter;
static Vamp::PluginAdapter<corvisovamp::PcpPlugin> pcpAdapter;

const VampPluginDescriptor* vampGetPluginDescriptor(unsigned int version, unsigned int index) {
    if (version < 1) return nullptr;
    switch (index) {
        case 0:
            return chordsAdapter.getDescriptor();
        case 1:
            return pcpAdapter.getDescriptor();
        default:
            return nullptr;
    }
}
