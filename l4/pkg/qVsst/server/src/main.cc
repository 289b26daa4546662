// qVsst: the secure storage server.
#include "server_main.h"

int main() {
  sst::qvsst_main();
}
