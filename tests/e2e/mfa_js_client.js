// Authenticator codes with amazon-cognito-identity-js, the independent client
// that proves the tests' own pool peer, and oathtool making every code: it
// signs in and enrols an authenticator at MFA_SETUP (AssociateSoftwareToken,
// VerifySoftwareToken, the MFA_SETUP answer), signs in again answering
// SOFTWARE_TOKEN_MFA (through SELECT_MFA_TYPE when asked) with the next step's
// code, then with that same code again, then with a code of another secret.
//
//   node mfa_js_client.js ENDPOINT POOL_ID CLIENT_ID USER PASSWORD
//
// NODE_PATH must name the node_modules folder that holds the package. Prints
// one JSON line: {"enrol":..,"next":..,"again":..,"wrong":..,"secret":..},
// each {"ok":true,"challenges":[..]} or {"ok":false,"code":..,"challenges":[..]}.
'use strict';
const { execFileSync } = require('child_process');
const { CognitoUserPool, CognitoUser, AuthenticationDetails } = require('amazon-cognito-identity-js');

const [endpoint, poolId, clientId, user, password] = process.argv.slice(2);
const pool = new CognitoUserPool({ UserPoolId: poolId, ClientId: clientId, endpoint });
const details = new AuthenticationDetails({ Username: user, Password: password });

// The code of `secret` at `seconds` since the epoch, by oathtool.
function code(secret, seconds) {
  return execFileSync('oathtool', ['--totp', '-b', '-N', `@${seconds}`, secret]).toString().trim();
}

let secret = null;

// One sign-in; `answer` gives the code for SOFTWARE_TOKEN_MFA.
function signIn(answer) {
  const cognitoUser = new CognitoUser({ Username: user, Pool: pool });
  const challenges = [];
  return new Promise((resolve) => {
    const callbacks = {
      onSuccess() { resolve({ ok: true, challenges }); },
      onFailure(err) { resolve({ ok: false, code: err.code || err.name, challenges }); },
      mfaSetup(name) {
        challenges.push(name);
        cognitoUser.associateSoftwareToken({
          associateSecretCode(newSecret) {
            secret = newSecret;
            const now = Math.floor(Date.now() / 1000);
            cognitoUser.verifySoftwareToken(code(secret, now), 'js-device', callbacks);
          },
          onFailure: callbacks.onFailure,
        });
      },
      selectMFAType(name) {
        challenges.push(name);
        cognitoUser.sendMFASelectionAnswer('SOFTWARE_TOKEN_MFA', callbacks);
      },
      totpRequired(name) {
        challenges.push(name);
        cognitoUser.sendMFACode(answer(), callbacks, 'SOFTWARE_TOKEN_MFA');
      },
    };
    cognitoUser.authenticateUser(details, callbacks);
  });
}

(async () => {
  const enrol = await signIn(() => null);
  // The enrolment took this step's code; the step after it is still taken.
  const nextCode = code(secret, Math.floor(Date.now() / 1000) + 30);
  const next = await signIn(() => nextCode);
  const again = await signIn(() => nextCode);
  const other = 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP';
  const wrong = await signIn(() => code(other, Math.floor(Date.now() / 1000)));
  console.log(JSON.stringify({ enrol, next, again, wrong, secret }));
})();
