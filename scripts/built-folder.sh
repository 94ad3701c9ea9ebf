# Sourced by the stages that test the built program against the simulator
# (test-browser.sh, test-openapi.sh, test-metrics.sh): sets build to the build
# folder named by the stage's first argument (default build/asan), made
# absolute, and stops when it lacks the program or the simulator. The
# sourcing script sets root and stage first.
build=${1:-$root/build/asan}
[[ $build = /* ]] || build=$PWD/$build

for built in velmo-zel4-sidecar velmoext.dll; do
  if [[ ! -f $build/$built ]]; then
    echo "$stage: $build/$built is missing; build that folder first" >&2
    exit 1
  fi
done
