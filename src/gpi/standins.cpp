// No GPI board is stood in for any more; the header stays as the changeover's view of the layer.
#include "gpi/standins.h"
