# Entry points for people and CI. CMake does the building; this file only
# names the two build folders, the flags each is configured with, and the
# order of the steps, so that README.md can promise two commands.
#
#   make demo    install what is missing, build, run vesk newproject --deploy
#                end to end in a sandbox on loopback, which starts its
#                service in docker (scripts/demo)
#   make check   install what is missing, build three times (optimised,
#                sanitized, Windows), run every test, and fuzz the decoders
#                of server answers for a minute
#   make base-images  the local stand-ins for the base images the services
#                build on (scripts/base-images); demo, check and bench make
#                them when missing
#   make build / make test   the optimised build alone, for the dev loop
#   make bench   start-up against a do-nothing program (natively and under
#                Wine), `vesk list` against curl, vesk's own share of a
#                sandbox newproject, and of the road to a deployed service
#   make package the Debian package of the optimised build:
#                build/release/vesk_<version>_<arch>.deb
#   make windows vesk.exe, cross-built with MinGW-w64: build/windows/vesk.exe
#   make format  apply .clang-format to every C++ file of ours, in place
#   make clean   remove everything built

JOBS ?= $(shell nproc)

RELEASE := build/release
ASAN    := build/asan
WINDOWS := build/windows

# Warnings are errors in both builds so that a warning fails here rather than
# in CI. The release folder has a single configuration: bench/startup
# configures it with the same flags when it is run on its own.
RELEASE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=ON -DVESK_TESTS=ON
ASAN_FLAGS    := -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_WERROR=ON -DVESK_TESTS=ON
# The cross build makes its own GoogleTest from Debian's sources; ctest in
# that folder runs, under Wine, the unit tests that need no POSIX system and
# the end-to-end cases that need neither git nor ssh.
WINDOWS_FLAGS := -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
                 -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=ON -DVESK_TESTS=ON

# Leaks fail the run like any other sanitizer finding. LeakSanitizer stops
# the process's threads with ptrace before it scans memory; where ptrace is
# forbidden it dies with a fatal error of its own rather than staying quiet,
# and on these machines (root, no ptrace restriction) it reports leaks from
# threads and from processes the tests start. abort_on_error turns a report
# into SIGABRT, which no test can mistake for an expected exit status.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# --no-tests=error: a test folder that registered nothing must not pass.
CTEST := ctest --output-on-failure --no-tests=error

# Each step runs after the last: both builds already use every core, and on
# small machines two at once only thrash.
.NOTPARALLEL:
.PHONY: deps base-images demo check check-release check-asan check-windows fuzz build test bench package \
        windows format clean

deps:
	@bash scripts/install-deps

# No image registry is reached from here: the services' base images are
# built from Debian's archive, once (an image that exists is skipped).
base-images: deps
	python3 scripts/base-images

# The sandbox stands in for the Gitea server, the home-lab server and its
# Caddy, so the demo needs nothing but this machine.
demo: build base-images
	python3 scripts/demo --vesk $(RELEASE)/vesk

check: deps base-images check-release check-asan check-windows fuzz

check-release: build
	$(CTEST) --test-dir $(RELEASE)

check-asan: deps
	cmake -S . -B $(ASAN) $(ASAN_FLAGS)
	cmake --build $(ASAN) -j$(JOBS)
	$(SANITIZER_ENV) $(CTEST) --test-dir $(ASAN)

# Configuring every time is cheap once the folder exists, and it keeps the
# folder's flags the ones written above whatever was done by hand before.
build: deps
	cmake -S . -B $(RELEASE) $(RELEASE_FLAGS)
	cmake --build $(RELEASE) -j$(JOBS)

test: build
	$(CTEST) --test-dir $(RELEASE)

check-windows: windows
	$(CTEST) --test-dir $(WINDOWS)

# The decoders of server answers, fed random input for a bounded time.
fuzz: deps
	bash fuzz/run 60

bench: deps base-images
	bash bench/startup
	bash bench/startup-windows
	bench/list
	bench/newproject
	bench/deploy

# CPack's DEB generator, configured in CMakeLists.txt; the .deb lands in the
# build folder.
package: build
	cd $(RELEASE) && cpack -G DEB

windows: deps
	cmake -S . -B $(WINDOWS) $(WINDOWS_FLAGS)
	cmake --build $(WINDOWS) -j$(JOBS)

# Our C++ files only: git knows which they are, so nothing generated or
# vendored is touched.
format: deps
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i

clean:
	rm -rf build e2e-work
