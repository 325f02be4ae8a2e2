// One include, of the header named by SACORR_PROBED_HEADER: compiled as a file of a module's
// library, it shows whether that library's include folders reach the header.
#include SACORR_PROBED_HEADER
