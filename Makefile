# The two commands of the README: `make run` and `make test`. Both set up what is missing first.
SHELL := /bin/bash
.DEFAULT_GOAL := run

APT_PACKAGES := build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libhidapi-dev libtomlplusplus-dev nlohmann-json3-dev liblo-dev liblo-tools librtmidi-dev libasound2-dev \
  ccache libcurl4-openssl-dev libsodium-dev libbrotli-dev zlib1g-dev libcpp-httplib-dev libcli11-dev minisign \
  xvfb xauth libwebkit2gtk-4.1-dev libgtk-3-dev chromium jackd1

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS ?= $(shell nproc)

.PHONY: run test deps apt npm web build-dev build-test ctest weblint webtest e2e gtk-smoke bench webbench clean

run: deps web build-dev
	./build/dev/app/orvane-yarro

test: deps web build-test ctest weblint webtest e2e gtk-smoke

deps: apt npm

# Installs only what is missing, so a second run does nothing.
apt:
	@missing=$$(dpkg-query -W -f='$${Package} $${Status}\n' $(APT_PACKAGES) 2>/dev/null | grep -v 'install ok installed' | cut -d' ' -f1; \
	  for p in $(APT_PACKAGES); do dpkg-query -W $$p >/dev/null 2>&1 || echo $$p; done); \
	missing=$$(echo $$missing | tr ' ' '\n' | sort -u | tr '\n' ' '); \
	if [ -n "$${missing// }" ]; then \
	  echo "installing: $$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

npm: web/node_modules/.package-lock.json

web/node_modules/.package-lock.json: web/package-lock.json web/package.json
	cd web && npm ci --no-audit --no-fund
	@touch $@

web: npm
	cd web && npx vite build --logLevel warn

build-dev:
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

build-test:
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS)

ctest:
	ASAN_OPTIONS=detect_leaks=1 ctest --preset test -j $(JOBS)

# Refuses, among others, every way of turning text into markup (innerHTML and its kin).
weblint: npm
	cd web && npx eslint .

webtest:
	cd web && npx vitest run

e2e:
	cd web && ORVANE_BIN=$(CURDIR)/build/test/app/orvane-yarro node --test --test-concurrency=1 tests/e2e/

gtk-smoke:
	xvfb-run -a -s "-screen 0 1920x1080x24" ./build/test/app/orvane-yarro-gtk-smoke

bench: deps web
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/orvane-bench

# The page's timings in headless Chromium (needs the test build of the program).
webbench: web build-test
	cd web && ORVANE_BIN=$(CURDIR)/build/test/app/orvane-yarro node ../bench/page/redraw.mjs

clean:
	rm -rf build dist
