@echo off
rem Stops and removes the Velmo ZEL4 Sidecar service, asking for administrator
rem rights when it lacks them. What stays behind is listed in README.txt.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"

net session >nul 2>&1
if errorlevel 1 (
  echo Asking for administrator rights...
  powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath '%~f0' -ArgumentList '/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
  exit /b %errorlevel%
)

"%~dp0velmo-zel4-sidecar.exe" uninstall
set "RESULT=%errorlevel%"
if "%RESULT%"=="0" (
  echo The sidecar service is removed.
) else (
  echo Uninstall failed with code %RESULT%: see velmo-zel4-sidecar.log in this folder.
)
if /i "%~1"=="/elevated" pause
exit /b %RESULT%
