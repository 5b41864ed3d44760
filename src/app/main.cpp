// kpkgen: builds, checks and exports the KPK bitbase. Takes no input.

#include "app/driver.h"

int main() {
    installSignalHandlers();
    return runKpkgen();
}
