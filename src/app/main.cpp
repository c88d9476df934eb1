#include "app/app.h"

int main(int argc, char** argv) {
    return halvora::run(argc, argv);
}
