#include "app/app.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    halvora::platform::end_process(halvora::run(argc, argv));
}
