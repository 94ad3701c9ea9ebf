@echo off
rem Installs the Velmo ZEL4 Sidecar on this PC as a Windows service with the
rem given API key, asking for administrator rights when it lacks them.
rem   setup.bat <api key>     or without a key: it asks for one
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"

set "KEY=%~1"
if not defined KEY set /p "KEY=API key: "
if not defined KEY (
  echo No API key given: nothing was installed.
  goto :done
)
rem The key travels through PowerShell and the command line: only characters
rem that no shell reads as its own are let through.
echo(%KEY%| findstr /r /x /c:"[0-9A-Za-z._~+/=-]*" >nul
if errorlevel 1 (
  echo The API key may hold only letters, digits and . _ ~ + / = -
  set "RESULT=1"
  goto :done
)

net session >nul 2>&1
if errorlevel 1 (
  echo Asking for administrator rights...
  powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath '%~f0' -ArgumentList '%KEY%','/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
  exit /b %errorlevel%
)

"%~dp0velmo-zel4-sidecar.exe" setup --api-key %KEY%
set "RESULT=%errorlevel%"
if "%RESULT%"=="0" (
  echo The sidecar is installed and running: open http://localhost:9092/ on this PC.
) else (
  echo Setup failed with code %RESULT%: see velmo-zel4-sidecar.log in this folder.
)

:done
if /i "%~2"=="/elevated" pause
if not defined RESULT set "RESULT=1"
exit /b %RESULT%
