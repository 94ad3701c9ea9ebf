@echo off
rem Stops the Velmo ZEL4 Sidecar service (a sale under way finishes first) and
rem removes it, asking for administrator rights when it lacks them. What stays
rem behind is listed in README.txt. This file's
rem own path reaches PowerShell through the environment, so a folder named
rem with an apostrophe or Turkish letters works.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"

net session >nul 2>&1
if errorlevel 1 (
  echo Asking for administrator rights...
  set "VELMO_UNINSTALL_BAT=%~f0"
  powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath $env:VELMO_UNINSTALL_BAT -ArgumentList '/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
  exit /b
)

rem A service that is not running is no failure here.
"%~dp0velmo-zel4-sidecar.exe" stop
"%~dp0velmo-zel4-sidecar.exe" uninstall
set "RESULT=%errorlevel%"
if "%RESULT%"=="0" (
  echo The sidecar service is stopped and removed.
) else (
  echo Uninstall failed with code %RESULT%: see velmo-zel4-sidecar.log in this folder.
)
if /i "%~1"=="/elevated" pause
exit /b %RESULT%
