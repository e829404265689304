#!/bin/sh
# Installs the pages' pinned packages (`npm ci`) when the lock file differs from the one last
# installed; one install at a time, as builds and scripts/format share the folder.
#   sh scripts/install-packages.sh [npm]
set -e
cd "$(dirname "$0")/.."
npm=${1:-npm}
exec flock .npm-install.lock sh -ec '
    cmp -s package-lock.json node_modules/.pimo-installed-lock && exit 0
    "$0" ci --prefer-offline --no-audit --no-fund --loglevel=error
    cp package-lock.json node_modules/.pimo-installed-lock' "$npm"
