#!/usr/bin/env python3
# Records answers of the local test platform (build/testplatform with its
# demo data) as seeds: signed platform answers (platform_envelope), node
# directory answers (node_directory), the demo packages (zip_directory) and
# their config.xml (package_config).
#   python3 record_platform.py TESTPLATFORM CORPUS_DIR
import hashlib, json, os, re, ssl, subprocess, sys, time, urllib.request, zipfile, io

program, corpus = sys.argv[1], sys.argv[2]
proc = subprocess.Popen([program, '--port', '0'], stdout=subprocess.PIPE, text=True)
line = proc.stdout.readline()
port = int(re.search(r':(\d+)', line).group(1))
base = f'https://127.0.0.1:{port}'
context = ssl._create_unverified_context()
SIGN_WORD = 'kzrqm'  # the configured default (platform/signWord)


def post(path, body, signed=True):
    data = json.dumps(body, ensure_ascii=False).encode()
    headers = {'Content-Type': 'application/json;charset=UTF-8'}
    if signed:
        device, stamp = '7d1c0e52-1b7a-4d0e-9c55-0a7f3e2b9d41', str(int(time.time() * 1000))
        codes = {'APPCLIENTCODE': 'c1', 'APPCODE': 'a1', 'APPSERVERCODE': 's1'}
        texts = sorted([device, *codes.values(), stamp, SIGN_WORD])
        headers.update(codes, deviceId=device, TIMESTAMP=stamp,
                       HASH=hashlib.md5(''.join(texts).encode()).hexdigest(),
                       HASHDATA=hashlib.md5(data + stamp.encode() + device.encode()).hexdigest())
    request = urllib.request.Request(base + path, data=data, headers=headers, method='POST')
    try:
        with urllib.request.urlopen(request, context=context) as answer:
            return answer.read()
    except urllib.error.HTTPError as error:
        return error.read()


def save(target, name, data):
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    with open(os.path.join(corpus, target, name), 'wb') as out:
        out.write(data)
    print(target, name, len(data))


service = '/zurodirform-web/service/'
node = '/zurodirform-node/service/'
save('node_directory', 'provinces', post(node + 'node/getPro.do', {}, signed=False))
for code in ('32', '3201', '33', '3302'):
    save('node_directory', 'company_' + code, post(node + 'node/getCompany.do', {'proCode': code}, signed=False))
save('node_directory', 'company_unknown', post(node + 'node/getCompany.do', {'proCode': '999999'}, signed=False))
catalogue = post(service + 'category/appnameV3.do', {'pageNo': 0, 'pageSize': 20, 'appIdVersion': []})
save('platform_envelope', 'catalogue', catalogue)
save('platform_envelope', 'login', post(service + 'extuser/userLoginV3.do',
                                         {'userName': '13800000000', 'password': 'wrong', 'checkCode': '1234'}))
save('platform_envelope', 'desktop', post(service + 'app/getDesktopInfo.do', {}))
save('platform_envelope', 'advert', post(service + 'advertisement/indexAdvertisement.do', {}))
save('platform_envelope', 'app_version', post(service + 'app/getAppVersion.do', {}))
save('platform_envelope', 'signature_refused', post(service + 'app/getAppVersion.do', {}, signed=False))
save('platform_envelope', 'service_codes', post(service + 'app/getServiceCodes.do', {}, signed=False))

for entry in json.loads(catalogue)['result']['data']:
    url = entry.get('downloadUrl') or entry.get('path') or ''
    if not url:
        continue
    if not url.startswith('http'):
        url = base + '/zurodirform-web/' + url.lstrip('/')
    try:
        with urllib.request.urlopen(url, context=context) as answer:
            package = answer.read()
    except Exception as error:  # a package the catalogue names but does not serve
        print('skipped', url, error)
        continue
    if len(package) > 256 * 1024:
        continue
    name = entry.get('appId') or os.path.basename(url)
    save('zip_directory', name, package)
    with zipfile.ZipFile(io.BytesIO(package)) as archive:
        for member in archive.namelist():
            if member.endswith('config.xml'):
                save('package_config', name, archive.read(member))
proc.terminate()
proc.wait()
